// Reads a pairing link back as a phone does, with a standard URL parser: GLib's, which splits the
// query into items and percent-decodes each one as RFC 3986 says ("+" stays "+").
#pragma once

#include <glib.h>

#include <map>
#include <string>

namespace Glasswing::Testing {

struct ParsedLink {
  std::string scheme;
  std::string host;
  std::map<std::string, std::string> items;
  bool ok = false;
};

inline ParsedLink ParseLink(const std::string& link) {
  ParsedLink out;
  GError* error = nullptr;
  GUri* uri = g_uri_parse(link.c_str(), G_URI_FLAGS_ENCODED_QUERY, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return out;
  }
  out.scheme = g_uri_get_scheme(uri);
  out.host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  const char* query = g_uri_get_query(uri);
  GHashTable* params =
      query != nullptr ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, &error) : nullptr;
  if (params != nullptr) {
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, params);
    while (g_hash_table_iter_next(&it, &key, &value)) {
      out.items[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(params);
    out.ok = true;
  }
  g_clear_error(&error);
  g_uri_unref(uri);
  return out;
}

}  // namespace Glasswing::Testing
