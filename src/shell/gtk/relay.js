// Runs at document start in the bridge's isolated world, top frame only.
(() => {
  if (globalThis.__vyrRelayEvent) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyrola;
  const post = (message) => window.postMessage(message, '*');
  const toBase64 = (view) => {
    const bytes = view instanceof ArrayBuffer ? new Uint8Array(view) : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  };
  window.addEventListener('message', (e) => {
    if (e.source !== window) return;
    const d = e.data;
    if (!d || d.__vyr !== 'invoke') return;
    const id = d.id;
    let request;
    try {
      request = { cmd: String(d.cmd) };
      if (d.args instanceof ArrayBuffer || ArrayBuffer.isView(d.args)) request.bytes = toBase64(d.args);
      else request.args = d.args === undefined ? {} : d.args;
      request = JSON.stringify(request);
    } catch (err) {
      post({ __vyr: 'reply', id, ok: false, value: String(err && err.message ? err.message : err) });
      return;
    }
    handler.postMessage(request).then(
      (answer) => {
        const a = JSON.parse(answer);
        post({ __vyr: 'reply', id, ok: !!a.ok, value: a.value });
      },
      (err) => post({ __vyr: 'reply', id, ok: false, value: String(err && err.message ? err.message : err) }),
    );
  });
  globalThis.__vyrRelayEvent = (event, payload) => post({ __vyr: 'event', event, payload });
})();
