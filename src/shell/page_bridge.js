// Injected by the window into its own pages before any page script runs. The window puts
// `const BRIDGE_KEY = "...";` in front of this text; only pages carrying it may call.
(function () {
  'use strict'
  if (window.__BRIDGE__) return

  const handlers = new Map() // registration id -> { event, handler }
  let nextId = 1
  // Registrations whose own call has not been answered yet. A command call carries them, so that
  // the window has them before the command runs: an event it sends at once is not missed, also
  // when the command is asked in the same turn as the listener (a page asking while it draws).
  const unanswered = new Map() // registration id -> event
  // Deliveries keep the order in which the window sent them, also when a large payload is
  // still being fetched while smaller ones arrive.
  let chain = Promise.resolve()

  async function post(path, args, carried) {
    const headers = { 'Content-Type': 'application/json', 'X-Bridge-Key': BRIDGE_KEY }
    if (carried && carried.size) headers['X-Bridge-Listen'] = encodeURIComponent(JSON.stringify([...carried]))
    const response = await fetch(path, {
      method: 'POST',
      headers,
      body: JSON.stringify(args === undefined ? {} : args),
    })
    const text = await response.text()
    if (!response.ok) throw text
    return text.length ? JSON.parse(text) : null
  }

  function dispatch(event, targets, payload) {
    for (const id of targets) {
      const entry = handlers.get(id)
      if (!entry || entry.event !== event) continue
      try {
        entry.handler({ event, id, payload })
      } catch (error) {
        console.error(`handler of ${event}:`, error)
      }
    }
  }

  const bridge = {
    invoke(command, args) {
      return post('/__bridge/invoke/' + encodeURIComponent(command), args, unanswered)
    },
    shell(operation, args) {
      return post('/__bridge/shell/' + encodeURIComponent(operation), args)
    },
    async listen(event, handler) {
      const id = nextId++
      handlers.set(id, { event, handler })
      unanswered.set(id, event)
      try {
        await post('/__bridge/shell/event.listen', { event, id })
      } catch (error) {
        handlers.delete(id)
        throw error
      } finally {
        unanswered.delete(id)
      }
      return () => {
        if (handlers.delete(id)) post('/__bridge/shell/event.unlisten', { event, id }).catch(() => {})
      }
    },
    // Called by the window: a payload small enough to come inside the script...
    deliver(event, targets, payload) {
      chain = chain.then(() => dispatch(event, targets, payload))
    },
    // ...or a large one, fetched in parts side by side and parsed here.
    deliverFetched(event, targets, payloadId, parts) {
      const part = (i) =>
        fetch(`/__bridge/event/${payloadId}/${i}`, { headers: { 'X-Bridge-Key': BRIDGE_KEY } }).then((response) =>
          response.ok ? response.text() : Promise.reject(new Error(`payload ${payloadId}/${i}: ${response.status}`)),
        )
      const fetched = Promise.all(Array.from({ length: parts }, (_, i) => part(i))).then((texts) =>
        JSON.parse(texts.length === 1 ? texts[0] : texts.join('')),
      )
      chain = chain.then(() => fetched).then(
        (payload) => dispatch(event, targets, payload),
        (error) => console.error(`event ${event}:`, error),
      )
    },
  }
  Object.defineProperty(window, '__BRIDGE__', { value: Object.freeze(bridge), writable: false, configurable: false })
})()
