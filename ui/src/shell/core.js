// The page side of the window: backend commands, backend events and the window itself.
// The transport is set up by the window before any page script runs (window.__BRIDGE__).

function bridge() {
  const b = globalThis.__BRIDGE__
  if (!b) throw new Error('not running inside the converter window')
  return b
}

// Calls a backend command with one object of named arguments; answers its JSON answer or
// rejects with the error text.
export function invoke(command, args) {
  try {
    return bridge().invoke(command, args ?? {})
  } catch (e) {
    return Promise.reject(String(e))
  }
}

// Asks the window for one of its own operations (dialogs, opener, closing, paths).
export function shell(operation, args) {
  try {
    return bridge().shell(operation, args ?? {})
  } catch (e) {
    return Promise.reject(String(e))
  }
}

// Follows a backend event; answers, once the window has registered it, the function that
// stops the delivery. The handler gets { event, id, payload }.
export function listen(event, handler) {
  try {
    return bridge().listen(event, handler)
  } catch (e) {
    return Promise.reject(String(e))
  }
}

export function getCurrentWindow() {
  return {
    label: 'main',
    listen,
    close: () => shell('window.close'),
  }
}

// The base folder of the application's per-user data.
export function appDataDir() {
  return shell('path.app_data_dir')
}
