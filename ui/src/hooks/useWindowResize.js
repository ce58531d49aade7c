import { onMounted, onUnmounted } from 'vue'

// Runs `fn` when the page is mounted and on every window resize until it is unmounted.
export function useWindowResize(fn) {
  const listener = () => fn()
  onMounted(() => {
    fn()
    window.addEventListener('resize', listener)
  })
  onUnmounted(() => {
    window.removeEventListener('resize', listener)
  })
}
