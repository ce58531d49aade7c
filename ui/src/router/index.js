import { createRouter, createWebHashHistory } from 'vue-router'

export const routes = [
  { path: '/', name: 'Welcome', component: () => import('../views/welcome/index.vue') },
  { path: '/home', name: 'Home', component: () => import('../views/home/index.vue') },
  { path: '/option', name: 'Option', component: () => import('../views/option/index.vue') },
  { path: '/balance', name: 'Balance', component: () => import('../views/mapping/balance.vue') },
  { path: '/voucher', name: 'Voucher', component: () => import('../views/mapping/voucher.vue') },
  { path: '/auxiliary', name: 'Auxiliary', component: () => import('../views/mapping/auxiliary.vue') },
  { path: '/subsidiary', name: 'Subsidiary', component: () => import('../views/mapping/subsidiary.vue') },
]

export default createRouter({
  history: createWebHashHistory(),
  routes,
})
