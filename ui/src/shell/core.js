// The page side of the window: backend commands, backend events and the window itself.
// The transport is set up by the window before any page script runs (window.__BRIDGE__).

function bridge() {
  const b = globalThis.__BRIDGE__
  if (!b) throw new Error('not running inside the converter window')
  return b
}

// Every call answers a promise: outside the window it rejects with a text, as a refused call does.
function viaBridge(method, ...args) {
  try {
    return bridge()[method](...args)
  } catch (e) {
    return Promise.reject(String(e))
  }
}

// Calls a backend command with one object of named arguments; answers its JSON answer or
// rejects with the error text.
export function invoke(command, args) {
  return viaBridge('invoke', command, args ?? {})
}

// Asks the window for one of its own operations (dialogs, opener, closing, paths).
export function shell(operation, args) {
  return viaBridge('shell', operation, args ?? {})
}

// Follows a backend event; answers, once the window has registered it, the function that
// stops the delivery. The handler gets { event, id, payload }.
export function listen(event, handler) {
  return viaBridge('listen', event, handler)
}

export function getCurrentWindow() {
  return {
    label: 'main',
    listen,
    close: () => shell('window.close'),
  }
}

// The application's per-user data folder, where the saved column mappings are kept.
export function appDataDir() {
  return shell('path.app_data_dir')
}
