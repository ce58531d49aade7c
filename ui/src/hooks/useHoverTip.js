import { ref, shallowRef } from 'vue'

// One tooltip for the many elements of a list: on the element under the pointer, with that
// element's text, gone a moment after the pointer has left it (as a hover tooltip goes). One per
// row cost the list most of its drawing.
export function useHoverTip(hideAfter = 200) {
  const target = shallowRef(null)
  const text = ref('')
  const placement = ref('top')
  // What the element belongs to (a row of the list), for the page to tell; null for none.
  const owner = shallowRef(null)
  let timer = null
  return {
    target,
    text,
    placement,
    owner,
    enter(element, content, where, of = null) {
      clearTimeout(timer)
      text.value = content
      placement.value = where
      owner.value = of
      target.value = element
    },
    leave() {
      clearTimeout(timer)
      timer = setTimeout(() => {
        target.value = null
      }, hideAfter)
    },
  }
}
