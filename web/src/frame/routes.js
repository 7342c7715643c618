// The route table. Every page but the studio layout and the dashboard is
// loaded on first use, each as a chunk of its own.
import StudioView from './StudioView.vue'
import DashboardPage from './DashboardPage.vue'

export const routes = [
  { path: '/', redirect: '/login' },
  { path: '/login', name: 'login', component: () => import('../pages/studio/LoginView.vue') },
  {
    path: '/studio',
    component: StudioView,
    meta: { requiresAuth: true },
    children: [
      { path: '', redirect: { name: 'dashboard' } },
      { path: 'dashboard', name: 'dashboard', component: DashboardPage },
      { path: 'packs', name: 'packs', component: () => import('../pages/studio/PacksPage.vue') },
      { path: 'tracks', name: 'tracks', component: () => import('../pages/studio/TracksPage.vue') },
      { path: 'reviews', name: 'reviews', component: () => import('../pages/studio/ReviewsPage.vue') },
      { path: 'settings', name: 'settings', component: () => import('../pages/studio/SettingsPage.vue') },
      {
        path: 'upload-music',
        name: 'upload-music',
        component: () => import('../pages/music/UploadMusicPage.vue'),
      },
      { path: 'ai-generate', name: 'ai-generate', component: () => import('../pages/ai/AIGeneratePage.vue') },
      {
        path: 'auto-arrange',
        name: 'auto-arrange',
        component: () => import('../pages/arrange/AutoArrangePage.vue'),
      },
      { path: 'midi-gpt', name: 'midi-gpt', component: () => import('../pages/ai/MidiGptPage.vue') },
      {
        path: 'genre-midi-train',
        name: 'genre-midi-train',
        component: () => import('../pages/arrange/GenreMidiTrainPage.vue'),
        meta: { requiresAuth: true, requiresAdmin: true },
      },
      {
        path: 'ace-step',
        name: 'ace-step',
        component: () => import('../pages/ai/AceStepPage.vue'),
        meta: { requiresAuth: true, requiresAdmin: true },
      },
      {
        path: 'stem-separate',
        name: 'stem-separate',
        component: () => import('../pages/stems/StemSeparatePage.vue'),
      },
      {
        path: 'lyric-video',
        name: 'lyric-video',
        component: () => import('../pages/lyric/LyricVideoPage.vue'),
      },
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/' },
]
