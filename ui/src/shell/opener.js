import { shell } from './core.js'

// Hands the URL to the system browser; only mailto:, tel:, http: and https: are opened.
export function openUrl(url) {
  return shell('opener.open_url', { url: String(url) })
}
