// The page's session. The native side keeps none: the token lives here and is
// remembered across program starts only through the configuration file.
import { defineStore } from 'pinia'
import { appApi } from '../api/appApi.js'
import { studioApi } from '../api/studioApi.js'

function failureText(e) {
  return e instanceof Error ? e.message : String(e ?? '')
}

function forgetOnDisk() {
  return appApi.saveConfig('', '').catch(() => {})
}

export const useAuthStore = defineStore('auth', {
  state: () => ({
    token: '',
    username: '',
    isAdmin: false,
    canEditPublished: false,
    hydrated: false,
    // Why this run's sign-in could not be written to the configuration
    // ('' when it was, or when there is no sign-in of this run).
    notSavedReason: '',
  }),

  getters: {
    isLoggedIn: (state) => state.token !== '',
  },

  actions: {
    async hydrate() {
      if (this.hydrated) return
      try {
        const cfg = await appApi.loadConfig()
        if (cfg && typeof cfg.token === 'string' && cfg.token !== '') {
          this.token = cfg.token
          this.username = typeof cfg.username === 'string' ? cfg.username : ''
          // The file never holds the flags; they are known only from the server.
          this.isAdmin = !!cfg.is_admin
          this.canEditPublished = !!cfg.can_edit_published
        }
      } catch {
        // An unreadable configuration is no remembered session.
      }
      this.hydrated = true
    },

    async validateSession() {
      const token = this.token
      if (!token) return
      try {
        const user = await studioApi.getMe(token)
        // Signed out (and maybe in as someone else) meanwhile: the answer
        // belongs to a session that is gone.
        if (this.token !== token) return
        this.username = user?.username ?? ''
        this.isAdmin = !!user?.is_admin
        this.canEditPublished = !!user?.can_edit_published
      } catch {
        if (this.token !== token) return
        // Any failure, a network one included, ends the remembered session.
        this.clearSession()
        await forgetOnDisk()
      }
    },

    async init() {
      await this.hydrate()
      await this.validateSession()
    },

    async login(username, password) {
      const result = await studioApi.login(username, password)
      this.token = result?.token ?? ''
      this.username = result?.user?.username ?? ''
      this.isAdmin = !!result?.user?.is_admin
      this.canEditPublished = !!result?.user?.can_edit_published
      this.hydrated = true
      this.notSavedReason = ''
      try {
        await appApi.saveConfig(this.token, this.username)
      } catch (e) {
        // The server accepted the sign-in: it holds for this run, and the
        // page says it will not be remembered. A session remembered before
        // must not come back at the next start in its place.
        this.notSavedReason = failureText(e) || '未知原因'
        await forgetOnDisk()
      }
    },

    async logout() {
      const token = this.token
      this.clearSession()
      if (token) {
        try {
          await studioApi.logout(token)
        } catch {
          // The local session is gone whatever the server says.
        }
      }
      await forgetOnDisk()
    },

    clearSession() {
      this.token = ''
      this.username = ''
      this.isAdmin = false
      this.canEditPublished = false
      this.notSavedReason = ''
    },
  },
})
