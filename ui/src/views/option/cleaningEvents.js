import { listen } from '../../shell/core.js'

export const CLEANED_EVENTS = ['cleaned_balance', 'cleaned_chronological', 'cleaned_auxiliary', 'cleaned_subsidiary']

// Error event of each cleaning, with the type named in its box.
export const CLEANING_ERRORS = {
  balance_error: '科目余额表',
  chronological_error: '序时账',
  auxiliary_error: '辅助科目余额表',
  subsidiary_error: '辅助明细账',
}

// Removes one busy marker, if there is one; markers are anonymous.
export function removeMarker(readyed) {
  const at = readyed.indexOf('1')
  if (at >= 0) readyed.splice(at, 1)
  return at >= 0
}

let registered = false

// The cleaning listeners live from the first visit of the file list to the end of the run, so
// that a cleaning that ends while another page is shown still removes its marker. A second
// registration would remove two markers per event, hence once only.
// ui: { errorBox(title, message), warningToast(message) }
export function registerCleaningListeners(store, ui) {
  if (registered) return false
  registered = true
  const report = (name) => (error) => console.error(`listen ${name}:`, error)
  for (const name of CLEANED_EVENTS) {
    listen(name, () => removeMarker(store.readyed)).catch(report(name))
  }
  for (const [name, type] of Object.entries(CLEANING_ERRORS)) {
    listen(name, (event) => {
      removeMarker(store.readyed)
      ui.errorBox(`${type}清洗失败！`, event.payload)
    }).catch(report(name))
  }
  listen('cleaning_warning', (event) => ui.warningToast(event.payload)).catch(report('cleaning_warning'))
  return true
}
