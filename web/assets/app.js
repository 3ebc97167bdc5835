// The web page of `vesk web`: log-in, views, folders, a file's history and
// restores, all through the JSON API. Names from the repository are only
// ever written as text, never as markup.
"use strict";

const state = {
  user: sessionStorage.getItem("user") || "",
  csrf: sessionStorage.getItem("csrf") || "",
  views: [],
  view: null,   // the chosen view object
  path: [],     // [{node_id, name}] from the root down; empty at the root
  polling: null,
};

const $ = (id) => document.getElementById(id);

function show(id, visible) { $(id).hidden = !visible; }

class ApiError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

async function api(method, path, body) {
  const options = { method, headers: {}, credentials: "same-origin" };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  if (method !== "GET") options.headers["X-CSRF-Token"] = state.csrf;
  const res = await fetch(path, options);
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (res.status === 401 && path !== "/api/login") {
    loggedOut("Your session has ended. Please log in again.");
  }
  if (!res.ok) throw new ApiError(res.status, (data && data.error) || ("request failed (" + res.status + ")"));
  return { status: res.status, data };
}

function formatSize(bytes) {
  if (bytes < 1024) return bytes + " B";
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return value.toFixed(value < 10 ? 1 : 0) + " " + units[unit];
}

// Times arrive as seconds since the epoch and are shown in the browser's zone.
function formatTime(seconds) {
  return new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "medium" });
}

function cell(row, label, content) {
  const td = document.createElement("td");
  if (label && content !== "") td.dataset.label = label;
  if (content instanceof Node) td.appendChild(content); else td.textContent = content;
  row.appendChild(td);
  return td;
}

function button(text, onClick, extra) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  if (extra) Object.assign(b, extra);
  b.addEventListener("click", onClick);
  return b;
}

function badge(text) {
  const span = document.createElement("span");
  span.className = "badge";
  span.textContent = text;
  return span;
}

// ---- log-in ----

function loggedOut(message) {
  state.user = ""; state.csrf = "";
  sessionStorage.removeItem("user"); sessionStorage.removeItem("csrf");
  stopPolling();
  show("who", false);
  ["browse-panel", "history-panel", "restore-panel"].forEach((id) => show(id, false));
  show("login-panel", true);
  $("login-error").textContent = message || "";
  $("login-user").focus();
}

async function login(event) {
  event.preventDefault();
  $("login-error").textContent = "";
  $("login-submit").disabled = true;
  try {
    const { data } = await api("POST", "/api/login", { user: $("login-user").value, password: $("login-password").value });
    state.user = data.user; state.csrf = data.csrf;
    sessionStorage.setItem("user", data.user); sessionStorage.setItem("csrf", data.csrf);
    $("login-password").value = "";
    await enter();
  } catch (e) {
    $("login-error").textContent = e.message;
  } finally {
    $("login-submit").disabled = false;
  }
}

async function logout() {
  try { await api("POST", "/api/logout"); } catch (e) { /* logged out either way */ }
  loggedOut("You have logged out.");
}

async function enter() {
  const { data } = await api("GET", "/api/views");
  state.views = data;
  $("who-name").textContent = state.user;
  show("who", true);
  show("login-panel", false);
  show("browse-panel", true);
  const select = $("view-select");
  select.replaceChildren();
  for (const view of data) {
    const option = document.createElement("option");
    option.value = String(view.view_id);
    option.textContent = (view.kind === "home" ? "Home: " : "Share: ") + view.name;
    select.appendChild(option);
  }
  if (data.length === 0) {
    $("browse-error").textContent = "No view is open to you.";
    return;
  }
  chooseView(data[0]);
  refreshRestore(false);
}

// ---- browsing ----

function chooseView(view) {
  state.view = view;
  state.path = [];
  $("view-select").value = String(view.view_id);
  show("history-panel", false);
  loadFolder();
}

function renderCrumbs() {
  const list = $("crumbs");
  list.replaceChildren();
  const levels = [{ name: state.view.name, index: 0 }].concat(state.path.map((p, i) => ({ name: p.name, index: i + 1 })));
  levels.forEach((level, i) => {
    const li = document.createElement("li");
    if (i === levels.length - 1) {
      const span = document.createElement("span");
      span.textContent = level.name;
      span.setAttribute("aria-current", "location");
      li.appendChild(span);
    } else {
      li.appendChild(button(level.name, () => {
        state.path = state.path.slice(0, level.index);
        show("history-panel", false);
        loadFolder();
      }, { className: "link" }));
    }
    list.appendChild(li);
  });
}

async function loadFolder() {
  renderCrumbs();
  $("browse-error").textContent = "";
  const here = state.path.length ? state.path[state.path.length - 1] : null;
  const query = here ? "?node=" + encodeURIComponent(here.node_id) : "";
  let children;
  try {
    ({ data: children } = await api("GET", "/api/views/" + state.view.view_id + "/children" + query));
  } catch (e) {
    $("browse-error").textContent = e.message;
    return;
  }
  $("children-caption").textContent = "Contents of " + (here ? here.name : state.view.name);
  const body = $("children").tBodies[0];
  body.replaceChildren();
  show("children-empty", children.length === 0);
  for (const child of children) body.appendChild(childRow(child));
}

function childRow(child) {
  const row = document.createElement("tr");
  row.dataset.nodeId = String(child.node_id);
  row.dataset.name = child.name;
  if (child.deleted) row.classList.add("deleted");
  const name = document.createElement("span");
  if (child.is_dir) {
    name.appendChild(button(child.name, () => openFolder(child), { className: "link name open-folder" }));
  } else {
    const text = document.createElement("span");
    text.className = "name";
    text.textContent = child.name;
    name.appendChild(text);
  }
  const kind = document.createElement("span");
  kind.className = "kind";
  kind.textContent = child.is_dir ? "folder" : "file";
  name.appendChild(kind);
  if (child.deleted) name.appendChild(badge("deleted"));
  cell(row, "", name);
  cell(row, "Size", child.is_dir ? "" : formatSize(child.size));
  cell(row, child.deleted ? "Deleted" : "Modified", formatTime(child.mtime));
  const actions = cell(row, "", document.createDocumentFragment());
  actions.className = "actions";
  actions.appendChild(button("History", () => openHistory(child), { className: "show-history", ariaLabel: "History of " + child.name }));
  if (child.is_dir) {
    actions.appendChild(button("Restore folder", () => startRestore(child, 0, "the folder " + child.name), {
      className: "restore-folder", ariaLabel: "Restore the folder " + child.name, disabled: !state.view.can_restore,
    }));
  }
  return row;
}

function openFolder(child) {
  state.path.push({ node_id: child.node_id, name: child.name });
  show("history-panel", false);
  loadFolder();
}

// ---- history ----

async function openHistory(child) {
  let versions;
  try {
    ({ data: versions } = await api("GET", "/api/views/" + state.view.view_id + "/nodes/" + child.node_id + "/versions"));
  } catch (e) {
    $("browse-error").textContent = e.message;
    return;
  }
  $("history-title").textContent = "History of " + child.name;
  const body = $("history").tBodies[0];
  body.replaceChildren();
  versions.forEach((version, i) => {
    const row = document.createElement("tr");
    row.dataset.syncId = String(version.sync_id);
    if (version.deleted) row.classList.add("deleted");
    const label = document.createElement("span");
    label.className = "name";
    label.textContent = "#" + version.sync_id + (i === 0 ? " (newest)" : "");
    const what = document.createElement("span");
    what.appendChild(label);
    if (version.deleted) what.appendChild(badge("deletion"));
    cell(row, "", what);
    cell(row, "Time", formatTime(version.mtime));
    cell(row, "Size", version.deleted || child.is_dir ? "" : formatSize(version.size));
    const actions = cell(row, "", document.createDocumentFragment());
    actions.className = "actions";
    if (!version.deleted) {
      const description = child.name + " as of " + formatTime(version.mtime);
      actions.appendChild(button("Restore this version", () => startRestore(child, version.sync_id, description), {
        className: "restore-version primary", ariaLabel: "Restore " + description, disabled: !state.view.can_restore,
      }));
    }
    body.appendChild(row);
  });
  show("history-panel", true);
  $("history-title").scrollIntoView({ block: "start" });
  $("history").querySelector("button") ? $("history").querySelector("button").focus() : $("history-close").focus();
}

// ---- restore ----

const OUTCOMES = {
  0: "Restored.",
  253: "Not restored: something in the sync folder is in the way (an item of the same name that cannot be replaced).",
  254: "Not restored: there is not enough space.",
  255: "The restore failed.",
};

function stopPolling() {
  if (state.polling) clearTimeout(state.polling);
  state.polling = null;
}

async function startRestore(child, syncId, description) {
  show("restore-panel", true);
  $("restore-what").textContent = "Restoring " + description + ".";
  setOutcome("", "");
  $("restore-panel").scrollIntoView({ block: "nearest" });
  try {
    await api("POST", "/api/restore", { view_id: state.view.view_id, node_id: child.node_id, sync_id: syncId });
  } catch (e) {
    setOutcome(e.status === 409 ? "Another restore is running. Wait until it has finished, then try again." : e.message, "failed");
    return;
  }
  refreshRestore(true);
}

function setOutcome(text, kind) {
  const outcome = $("restore-outcome");
  outcome.textContent = text;
  outcome.className = kind;
}

async function refreshRestore(started) {
  stopPolling();
  let status;
  try {
    ({ data: status } = await api("GET", "/api/restore"));
  } catch (e) {
    return;
  }
  const bar = $("restore-progress");
  bar.max = Math.max(status.total, 1);
  bar.value = Math.min(status.current, bar.max);
  $("restore-count").textContent = status.total ? status.current + " of " + status.total + " items" : "";
  if (status.state === "running") {
    show("restore-panel", true);
    if (!started) $("restore-what").textContent = "A restore is running.";
    setOutcome("Restoring…", "");
    state.polling = setTimeout(() => refreshRestore(started), 400);
    return;
  }
  if (!started) return;  // nothing of ours to report
  if (status.state === "done") {
    bar.value = bar.max;
    setOutcome(OUTCOMES[0], "done");
  } else if (status.state === "failed") {
    const words = status.exit !== null && OUTCOMES[status.exit] ? OUTCOMES[status.exit] : "The restore failed.";
    setOutcome(words + (status.error ? " (" + status.error + ")" : ""), "failed");
  }
}

// ---- start ----

document.addEventListener("DOMContentLoaded", () => {
  $("login-form").addEventListener("submit", login);
  $("logout").addEventListener("click", logout);
  $("history-close").addEventListener("click", () => show("history-panel", false));
  $("view-select").addEventListener("change", (e) => {
    const view = state.views.find((v) => String(v.view_id) === e.target.value);
    if (view) chooseView(view);
  });
  if (state.csrf) {
    enter().catch(() => loggedOut(""));
  } else {
    loggedOut("");
  }
});
