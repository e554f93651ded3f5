// The web view over WebKitGTK 4.1. Each view has an ephemeral web context of its own (nothing is
// written to disk), its private schemes registered on that context, and a script world "gw-relay"
// in which the message handler lives. A user script in that world listens, in every frame, for the
// messages the page world's shim posts to its own window, and forwards them with the frame's facts.
#include "webkit/WebView.h"

#include <webkit2/webkit2.h>

#include <string>

namespace WebKit {
namespace {

// The handler registration and the relay script must both use this world; in any other one the
// relay would not find the handler.
constexpr const char* kRelayWorld = "gw-relay";
// Marks a window message as an envelope. Shim and relay are both built from this constant, so the
// key one writes is the key the other looks for.
constexpr const char* kEnvelopeKey = "__gwScriptMessage";

GQuark UrlErrorQuark() { return g_quark_from_static_string("gw-url-error-quark"); }

// The page world's window.webkit.messageHandlers.<name>.postMessage: posts an envelope to the
// frame's own window. Kept tiny; the relay decides what it is worth.
std::string ShimScript(const std::string& name) {
  // With the name "app", postMessage(5) posts { __gwScriptMessage: "app", body: 5 }. The name is
  // pasted into a quoted script string unescaped, so it must contain no quotes or backslashes. An
  // existing window.webkit is kept and only gains the handler.
  return "(() => { const name = '" + name + "'; const key = '" + kEnvelopeKey +
         "';\n"
         "  const handlers = (window.webkit && window.webkit.messageHandlers) || {};\n"
         "  handlers[name] = Object.freeze({ postMessage(value) {\n"
         "    window.postMessage({ [key]: name, body: value }, '*'); } });\n"
         "  if (!window.webkit) Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({ messageHandlers: handlers }) });\n"
         "})();";
}

// Runs in the relay world, where the page's scripts cannot reach. Only a frame's messages to
// itself count; a frame posting into another frame is dropped here.
std::string RelayScript(const std::string& name) {
  // The frame facts are read here, from the relay's own window and location, not from the posted
  // data. The trailing colon is cut, so "https:" arrives as "https". The explicit null test is
  // needed because typeof null is also 'object'.
  return "(() => { const name = '" + name + "'; const key = '" + kEnvelopeKey +
         "';\n"
         "  const handler = window.webkit.messageHandlers[name];\n"
         "  window.addEventListener('message', (event) => {\n"
         "    if (event.source !== window) return;\n"
         "    const data = event.data;\n"
         "    if (data === null || typeof data !== 'object' || data[key] !== name) return;\n"
         "    handler.postMessage({ mainFrame: window === window.top,\n"
         "      protocol: String(location.protocol).replace(/:$/, ''), body: data.body });\n"
         "  });\n"
         "})();";
}

// Yields "null" both for a missing value and for one without a JSON form, such as undefined. The
// text is copied before the C string is freed.
std::string JsonOf(JSCValue* value) {
  if (value == nullptr) return "null";
  char* json = jsc_value_to_json(value, 0);
  std::string text = json != nullptr ? json : "null";
  g_free(json);
  return text;
}

// Answers one scheme request exactly once: finished_ makes every later Respond or Fail a no-op.
// The request is borrowed, without a reference of its own, so the task must not outlive the
// callback that created it.
class GtkSchemeTask final : public IUrlSchemeTask {
 public:
  explicit GtkSchemeTask(WebKitURISchemeRequest* request) : request_(request) {}
  ~GtkSchemeTask() override {
    // A handler that returned without answering would leave the page waiting, so the request is
    // failed here.
    if (!finished_) Fail(kUrlErrorBadUrl);
  }

  std::string Url() const override {
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    return uri != nullptr ? uri : "";
  }

  void Respond(const SchemeResponse& answer) override {
    if (finished_) return;
    finished_ = true;
    // Copies the body, so the answer may be destroyed as soon as Respond returns.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [field, value] : answer.headers) {
      soup_message_headers_append(headers, field.c_str(), value.c_str());
      // WebKit takes the content type through its own setter, so this header is passed on twice.
      // The name is matched without regard to case.
      if (g_ascii_strcasecmp(field.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(response, value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    // These drop only our own references; WebKit and the stream hold theirs for as long as the
    // body is being read.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void Fail(int urlError) override {
    if (finished_) return;
    finished_ = true;
    GError* error = g_error_new(UrlErrorQuark(), urlError, "URL error %d", urlError);
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }

 private:
  WebKitURISchemeRequest* request_;
  bool finished_ = false;
};

class GtkContextMenu final : public IContextMenu {
 public:
  explicit GtkContextMenu(WebKitContextMenu* menu) : menu_(menu) {}
  size_t ItemCount() const override { return webkit_context_menu_get_n_items(menu_); }
  void RemoveAllItems() override { webkit_context_menu_remove_all(menu_); }

 private:
  WebKitContextMenu* menu_;
};

// Ties one WebKit view to the borrowed delegates. The GTK signals carry this object as their data
// pointer, and the static On... functions cast it back and forward to a delegate if one is set.
class GtkWebView final : public IWebView {
 public:
  GtkWebView(const Configuration& configuration, int width, int height)
      : configuration_(configuration) {
    // The context and content manager come first because the view takes both at construction.
    // Schemes and scripts are therefore in place before anything can load.
    context_ = webkit_web_context_new_ephemeral();
    for (const auto& scheme : configuration_.schemes) {
      // The data pointer is the scheme's handler, not this view, and no destroy function is given
      // because the handler is borrowed.
      webkit_web_context_register_uri_scheme(context_, scheme.name.c_str(), &GtkWebView::OnScheme,
                                             scheme.handler, nullptr);
    }
    content_ = webkit_user_content_manager_new();
    if (configuration_.messageHandler != nullptr && !configuration_.messageHandlerName.empty()) {
      const std::string& name = configuration_.messageHandlerName;
      // The signal detail after "::" limits the callback to this handler name. It is connected
      // before the handler is registered so that no message can slip in between.
      std::string signal = "script-message-received::" + name;
      g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkWebView::OnScriptMessage), this);
      webkit_user_content_manager_register_script_message_handler_in_world(content_, name.c_str(),
                                                                           kRelayWorld);
      AddScript(ShimScript(name), nullptr);
      AddScript(RelayScript(name), kRelayWorld);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content_, nullptr));
    // A new widget starts with a floating reference; sinking it makes the reference ours, and the
    // destructor releases it.
    g_object_ref_sink(view_);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, configuration_.developerExtrasEnabled);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::OnDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWebView::OnCreate), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebView::OnTerminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebView::OnContextMenu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebView::OnLoadChanged), this);
  }

  ~GtkWebView() override {
    // The timer and the signals hold a raw pointer to this object, so both go before the widget is
    // destroyed; otherwise signals raised during the teardown would call into a half-destroyed
    // view.
    StopLoadTimer();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
  }

  void SetNavigationDelegate(INavigationDelegate* delegate) override { navigation_ = delegate; }
  void SetUIDelegate(IUIDelegate* delegate) override { ui_ = delegate; }
  void SetContextMenuHook(IContextMenuHook* hook) override { menuHook_ = hook; }

  void SetDrawsBackground(bool draws) override {
    // An alpha of 0 lets whatever lies behind the view show through.
    GdkRGBA color = {1.0, 1.0, 1.0, draws ? 1.0 : 0.0};
    webkit_web_view_set_background_color(view_, &color);
  }

  void Load(const std::string& url, double timeoutSeconds) override {
    // The previous load's timer would otherwise fire during the new load and stop it.
    StopLoadTimer();
    webkit_web_view_load_uri(view_, url.c_str());
    // WebKitGTK requests carry no time-out of their own: a load still running then is stopped.
    guint ms = timeoutSeconds > 0 ? static_cast<guint>(timeoutSeconds * 1000.0) : 0;
    if (ms > 0) loadTimer_ = g_timeout_add(ms, &GtkWebView::OnLoadTimeout, this);
  }

  void EvaluateJavaScript(const std::string& script) override {
    // A null world name selects the page's own world; with no callback, the result and any
    // exception are dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void EvaluateJavaScript(const std::string& script,
                          std::function<void(std::optional<std::string>)> done) override {
    // The C callback carries only one pointer, so the function is moved to the heap and must be
    // freed by the callback.
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes ownership at once, so the function is freed on both return paths, after it has
          // been called.
          std::unique_ptr<std::function<void(std::optional<std::string>)>> call(
              static_cast<std::function<void(std::optional<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // No value means the evaluation failed, and done gets nullopt. A script that merely
          // yields undefined has a value and arrives as the text "null".
          if (value == nullptr) {
            if (error != nullptr) g_error_free(error);
            (*call)(std::nullopt);
            return;
          }
          std::string json = JsonOf(value);
          g_object_unref(value);
          (*call)(json);
        },
        callback);
  }

  void ExecuteEditingCommand(EditingCommand command) override {
    webkit_web_view_execute_editing_command(view_, command == EditingCommand::Copy
                                                       ? WEBKIT_EDITING_COMMAND_COPY
                                                       : WEBKIT_EDITING_COMMAND_SELECT_ALL);
  }

  bool DeveloperExtrasEnabled() const override {
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
  }

  void* NativeWidget() override { return view_; }

 private:
  // A null world means the page's world. Injection at document start puts the shim in place before
  // the page's own scripts run, and the relay's listener before the first message.
  void AddScript(const std::string& source, const char* world) {
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(
                  source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(script);
  }

  void StopLoadTimer() {
    // Zero stands for no timer. GLib complains when asked to remove a source that is already gone,
    // so the id must be cleared whenever the timer ends.
    if (loadTimer_ != 0) g_source_remove(loadTimer_);
    loadTimer_ = 0;
  }

  static void OnScheme(WebKitURISchemeRequest* request, gpointer data) {
    // The task lives on the stack, so the handler has to answer before StartTask returns. With a
    // null handler, the task's destructor fails the request.
    GtkSchemeTask task(request);
    if (auto* handler = static_cast<IUrlSchemeHandler*>(data)) handler->StartTask(task);
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The value belongs to the result and is not released here, unlike the properties fetched
    // below, which are new references.
    if (value == nullptr || !jsc_value_is_object(value)) return;
    ScriptMessage message;
    JSCValue* main = jsc_value_object_get_property(value, "mainFrame");
    // Requires a real boolean: a missing or otherwise typed property counts as not the main frame.
    // Likewise, a protocol that is not a string leaves originProtocol empty.
    message.mainFrame = jsc_value_is_boolean(main) && jsc_value_to_boolean(main);
    g_object_unref(main);
    JSCValue* protocol = jsc_value_object_get_property(value, "protocol");
    if (jsc_value_is_string(protocol)) {
      char* text = jsc_value_to_string(protocol);
      message.originProtocol = text != nullptr ? text : "";
      g_free(text);
    }
    g_object_unref(protocol);
    JSCValue* body = jsc_value_object_get_property(value, "body");
    message.bodyJson = JsonOf(body);
    g_object_unref(body);
    // No null check is needed: the constructor connects this signal only when a message handler is
    // set.
    self->configuration_.messageHandler->DidReceiveScriptMessage(message);
  }

  // The request and its URI are borrowed from the action, so the text is copied out. A missing
  // action, request or URI gives nullopt.
  static std::optional<std::string> ActionUrl(WebKitNavigationAction* action) {
    WebKitURIRequest* request =
        action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // FALSE leaves responses to WebKit's default handling. They must be sorted out before the cast
    // below, which holds only for the two navigation types.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::optional<std::string> url = ActionUrl(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (self->ui_ != nullptr) self->ui_->CreateWebViewForNavigation(url);
      // The delegate is only told about the request; the new window is refused whether or not one
      // is set.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Without a delegate, every navigation is allowed.
    bool allow = self->navigation_ == nullptr || self->navigation_->DecidePolicyForNavigation(url);
    if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (self->ui_ != nullptr) self->ui_->CreateWebViewForNavigation(ActionUrl(action));
    // Returning null tells WebKit that no view was made, so the page's request for a window comes
    // to nothing.
    return nullptr;
  }

  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (self->navigation_ != nullptr) self->navigation_->WebContentProcessDidTerminate();
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    GtkContextMenu wrapped(menu);
    if (self->menuHook_ != nullptr) self->menuHook_->WillOpenMenu(wrapped);
    // TRUE suppresses the menu. Without a hook, a menu that has items is shown unchanged.
    return wrapped.ItemCount() == 0;  // an emptied menu is not shown at all
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // WebKit also reports a failed load as finished, so the timer ends in that case too.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebView*>(data)->StopLoadTimer();
  }

  static gboolean OnLoadTimeout(gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // Cleared before stopping: stopping can raise load-changed, and StopLoadTimer would then try
    // to remove the source that is running right now.
    self->loadTimer_ = 0;
    webkit_web_view_stop_loading(self->view_);
    return G_SOURCE_REMOVE;
  }

  // A copy, so the caller's object may go away, but the handler pointers inside it are still
  // borrowed.
  Configuration configuration_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The delegates and the hook may be null, so each callback tests its pointer before use.
  INavigationDelegate* navigation_ = nullptr;
  IUIDelegate* ui_ = nullptr;
  IContextMenuHook* menuHook_ = nullptr;
  // GLib source id of the running load's time-out, or 0 when there is none.
  guint loadTimer_ = 0;
};

}  // namespace

std::unique_ptr<IWebView> IWebView::Create(const Configuration& configuration, int width,
                                           int height) {
  return std::make_unique<GtkWebView>(configuration, width, height);
}

}  // namespace WebKit
