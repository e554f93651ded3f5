// The installer's page. It talks to the program only through messages: it posts objects to the
// script-message handler "setup" and the program calls setupProtocol.receive(message).
(() => {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const state = { mode: "install", hosts: [], running: [], chosen: [], installing: false };

  function post(message) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.setup) handlers.setup.postMessage(message);
  }

  function show(name) {
    for (const screen of document.querySelectorAll(".screen")) {
      screen.hidden = screen.id !== "screen-" + name;
    }
  }

  function iconElement(icon, app, name) {
    if (icon) {
      const img = document.createElement("img");
      img.className = "icon";
      img.alt = "";
      img.src = icon;
      return img;
    }
    const span = document.createElement("span");
    span.className = "icon placeholder" + (app === "aftereffects" ? " ae" : "");
    span.textContent = app === "aftereffects" ? "Ae" : (name && name.includes("Media Encoder") ? "Me" : "Pr");
    return span;
  }

  function renderHosts() {
    const list = $("hosts");
    list.textContent = "";
    for (const host of state.hosts) {
      const item = document.createElement("li");
      item.className = "host";
      item.dataset.id = host.id;
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = state.mode === "update" ? host.enabled || !state.hosts.some((h) => h.enabled) : host.ready;
      const label = document.createElement("span");
      label.className = "host-name";
      label.textContent = host.name;
      const sub = document.createElement("span");
      sub.className = "sub";
      sub.textContent = host.app === "aftereffects" ? "After Effects " + host.id.slice(3) : "Premiere Pro " + host.id.slice(3);
      label.appendChild(sub);
      const badge = document.createElement("span");
      badge.className = "badge" + (host.enabled ? " on" : host.ready ? "" : " later");
      badge.textContent = host.enabled ? "On" : host.ready ? "Ready" : "Open it once first";
      item.append(box, iconElement(host.icon, host.app, host.name), label, badge);
      const sync = () => item.classList.toggle("checked", box.checked);
      item.addEventListener("click", (event) => {
        if (event.target !== box) box.checked = !box.checked;
        sync();
      });
      sync();
      list.appendChild(item);
    }
    $("no-hosts").hidden = state.hosts.length > 0;
  }

  function renderApps() {
    const open = state.running.length > 0;
    $("apps-open").hidden = !open;
    const chips = $("apps-open-list");
    chips.textContent = "";
    for (const app of state.running) {
      const chip = document.createElement("span");
      chip.className = "chip";
      if (app.icon) {
        const img = document.createElement("img");
        img.src = app.icon;
        img.alt = "";
        chip.appendChild(img);
      }
      chip.appendChild(document.createTextNode(app.name));
      chips.appendChild(chip);
    }
  }

  function chosenHosts() {
    return Array.from(document.querySelectorAll("#hosts .host"))
      .filter((item) => item.querySelector("input").checked)
      .map((item) => item.dataset.id);
  }

  function resetSteps() {
    for (const step of ["plugin", "controlSurface", "enable"]) $("step-" + step).classList.remove("done");
    $("progress-bar").style.width = "0%";
  }

  function renderDone(enable) {
    $("done-text").textContent = enable ? enable.text : "The plug-ins are in place. Turn them on in your Adobe apps whenever you like.";
    const launch = $("launch");
    launch.textContent = "";
    for (const id of state.chosen) {
      const host = state.hosts.find((h) => h.id === id);
      if (!host) continue;
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = "Open " + host.name;
      button.addEventListener("click", () => post({ type: "launch", host: host.id }));
      launch.appendChild(button);
    }
    show("done");
  }

  const errorTexts = {
    appsOpen: ["Quit your Adobe apps first", "These apps are open: "],
    cancelled: ["Installation cancelled", "Nothing was changed. You can try again whenever you are ready."],
    failed: ["The installation did not finish", ""],
  };

  const handlers = {
    hello(message) {
      state.mode = message.mode;
      state.hosts = Array.isArray(message.hosts) ? message.hosts : [];
      $("version").textContent = "Version " + message.version;
      const update = message.mode === "update";
      document.title = update ? "Update Tidescope" : "Install Tidescope";
      $("choose-title").textContent = update ? "Update Tidescope to " + message.version : "Install Tidescope";
      $("install").textContent = update ? "Update" : "Install";
      renderHosts();
      if (!state.installing) show("choose");
    },
    apps(message) {
      state.running = Array.isArray(message.running) ? message.running : [];
      renderApps();
    },
    error(message) {
      state.installing = false;
      $("install").disabled = false;
      if (message.code === "appsOpen") {
        show("choose");
        return;  // the notice above the host list shows which apps, from the "apps" that follows
      }
      const [title, text] = errorTexts[message.code] || errorTexts.failed;
      $("error-title").textContent = title;
      $("error-text").textContent = text || message.detail || "";
      show("error");
    },
    progress(message) {
      const fraction = Math.max(0, Math.min(1, Number(message.fraction) || 0));
      $("progress-bar").style.width = (fraction * 100).toFixed(1) + "%";
    },
    step(message) {
      const step = $("step-" + message.step);
      if (step) step.classList.add("done");
    },
    done(message) {
      state.installing = false;
      $("install").disabled = false;
      renderDone(message.enable);
    },
  };

  window.setupProtocol = Object.freeze({
    receive(message) {
      if (message && typeof message === "object" && Object.hasOwn(handlers, message.type)) {
        handlers[message.type](message);
      }
    },
  });

  $("install").addEventListener("click", () => {
    if (state.installing) return;
    state.chosen = chosenHosts();
    if (state.running.length === 0) {
      state.installing = true;
      $("install").disabled = true;
      resetSteps();
      show("working");
    }
    post({ type: "install", hosts: state.chosen });
  });
  $("quit-apps").addEventListener("click", () => post({ type: "closeApp" }));
  $("retry").addEventListener("click", () => show("choose"));
  $("done-close").addEventListener("click", () => post({ type: "close" }));
  $("open-log").addEventListener("click", (event) => {
    event.preventDefault();
    post({ type: "openLog" });
  });

  post({ type: "ready" });
})();
