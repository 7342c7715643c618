import { getCurrentInstance } from 'vue'

// For pages whose failed loads show nothing: the failure goes to the
// application's error handler (console and error report) without the studio
// layout's error panel taking over the page.
export function useAppErrorHandler() {
  const config = getCurrentInstance()?.appContext.config
  return (err, where) => config?.errorHandler?.(err, null, where)
}
