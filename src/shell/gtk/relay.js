// Runs at document start in the bridge's isolated world, top frame only.
// The page and this relay share the document but not their scripts, so they talk through DOM
// events on the document, whose listeners run at once (no task hop each way, so a call never
// waits behind the page's rendering or other tasks) and whose string details pass between the two
// worlds unchanged:
//   page → relay  "vyr-invoke"  detail "<id> <request JSON>"  (the request the native side reads)
//   relay → page  "vyr-reply"   detail "<id> <answer JSON>"   ({"ok":…,"value":…})
//   relay → page  "vyr-event"   detail "<event JSON>"         ({"event":…,"payload":…})
// A frame from elsewhere cannot reach the top document, and frames have no relay of their own.
// A request longer than the native side reads is refused here, before it is copied out of the page's
// process (its length in UTF-16 units is never more than its length in UTF-8 bytes).
(() => {
  if (globalThis.__vyrRelayEvent) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veyrola;
  const doc = document;
  const MAX_REQUEST_BYTES = 1048576;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const failure = (err) => JSON.stringify({ ok: false, value: String(err && err.message ? err.message : err) });
  doc.addEventListener('vyr-invoke', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const cut = text.indexOf(' ');
    const id = text.slice(0, cut);
    if (cut < 1 || cut > 16 || !/^[0-9]+$/.test(id)) return;
    if (text.length - cut - 1 > MAX_REQUEST_BYTES) {
      send('vyr-reply', id + ' ' + failure('malformed command request: JSON text of more than ' + MAX_REQUEST_BYTES + ' bytes'));
      return;
    }
    let sent;
    try {
      sent = handler.postMessage(text.slice(cut + 1));
    } catch (err) {
      send('vyr-reply', id + ' ' + failure(err));
      return;
    }
    sent.then(
      (answer) => send('vyr-reply', id + ' ' + answer),
      (err) => send('vyr-reply', id + ' ' + failure(err)),
    );
  });
  globalThis.__vyrRelayEvent = (event, payload) => send('vyr-event', JSON.stringify({ event, payload }));
})();
