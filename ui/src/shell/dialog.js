import { shell } from './core.js'

// Native folder or file choice; answers the chosen path, or null when the user cancels.
export function open(options = {}) {
  return shell('dialog.open', {
    directory: !!options.directory,
    defaultPath: options.defaultPath ?? null,
  })
}

// filters: [{ name, extensions: ['xlsx'] }]
export function save(options = {}) {
  return shell('dialog.save', {
    filters: options.filters ?? [],
    defaultPath: options.defaultPath ?? null,
  })
}
