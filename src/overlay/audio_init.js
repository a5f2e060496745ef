// Master volume and mute for everything the overlay page plays. Installed at document start in the
// main frame, before the page's own scripts. The page keeps reading back the values it set itself;
// only what reaches the speakers is scaled. Any failure leaves the failing part native.
(function () {
  'use strict';
  try {
    if (window.__vyrAudioInstalled) return;
    window.__vyrAudioInstalled = true;

    var STORAGE_KEY = '__vyrAudioState';
    var toNumber = Number;
    var isFiniteNumber = isFinite;
    var mathMin = Math.min;
    var mathMax = Math.max;
    var defineProperty = Object.defineProperty;
    var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;

    var hasWeakRef = typeof WeakRef === 'function';
    var hasWeakSet = typeof WeakSet === 'function';
    var hasWeakMap = typeof WeakMap === 'function';

    var state = { volume: __VYR_INIT_VOLUME__, muted: __VYR_INIT_MUTED__ };
    var mediaRefs = [];
    var mediaSeen = hasWeakSet ? new WeakSet() : null;
    var gainRefs = [];
    var intendedVol = hasWeakMap ? new WeakMap() : null;
    var intendedMuted = hasWeakMap ? new WeakMap() : null;
    var routedMedia = hasWeakSet ? new WeakSet() : null;

    // The native accessors of media elements, once the patch below has found them.
    var nativeVolume = null;
    var nativeMuted = null;

    function clamp01(n) {
      try {
        var v = toNumber(n);
        if (!isFiniteNumber(v)) return 1;
        return mathMin(1, mathMax(0, v));
      } catch (e) {
        return 1;
      }
    }

    // A reload or a later navigation in the same window starts from the last master state.
    try {
      var saved = JSON.parse(window.sessionStorage.getItem(STORAGE_KEY));
      if (saved && typeof saved.volume === 'number' && typeof saved.muted === 'boolean') {
        state.volume = clamp01(saved.volume);
        state.muted = saved.muted;
      }
    } catch (e) {}

    function wrapRef(obj) {
      try {
        return hasWeakRef ? new WeakRef(obj) : obj;
      } catch (e) {
        return obj;
      }
    }

    function deref(ref) {
      try {
        return hasWeakRef && ref instanceof WeakRef ? ref.deref() : ref;
      } catch (e) {
        return ref;
      }
    }

    function trackMedia(el) {
      try {
        if (mediaSeen) {
          if (mediaSeen.has(el)) return;
          mediaSeen.add(el);
          // An element muted by markup (<video muted>) keeps that as the page's own value.
          if (intendedMuted && nativeMuted && !intendedMuted.has(el)) {
            intendedMuted.set(el, !!nativeMuted.get.call(el));
          }
        }
        mediaRefs.push(wrapRef(el));
      } catch (e) {}
    }

    function getIntendedVol(el) {
      try {
        if (intendedVol && intendedVol.has(el)) return intendedVol.get(el);
      } catch (e) {}
      return 1;
    }

    function getIntendedMuted(el) {
      try {
        if (intendedMuted && intendedMuted.has(el)) return intendedMuted.get(el);
      } catch (e) {}
      return false;
    }

    // A routed element passes through its context's master gain, which scales it once.
    function effectiveVol(el, v) {
      try {
        if (routedMedia && routedMedia.has(el)) return v;
        return v * state.volume;
      } catch (e) {
        return v;
      }
    }

    // The level and mute that reach the speakers, written only when they change: a page that plays a
    // sound every few seconds would otherwise have both written at every play, for nothing (and with
    // those writes an animated page was seen drawing at several times its usual cost more often).
    function setLevel(el, volume) {
      if (nativeVolume.get.call(el) !== volume) nativeVolume.set.call(el, volume);
    }
    function setSilenced(el, muted) {
      if (!!nativeMuted.get.call(el) !== !!muted) nativeMuted.set.call(el, muted);
    }

    // Media elements ---------------------------------------------------------------------------
    try {
      var proto = window.HTMLMediaElement && window.HTMLMediaElement.prototype;
      if (proto) {
        var volDesc = getOwnPropertyDescriptor(proto, 'volume');
        var mutedDesc = getOwnPropertyDescriptor(proto, 'muted');
        var patchVolume = !!(volDesc && volDesc.get && volDesc.set);
        var patchMuted = !!(mutedDesc && mutedDesc.get && mutedDesc.set);

        if (patchVolume) {
          nativeVolume = volDesc;
          defineProperty(proto, 'volume', {
            configurable: true,
            enumerable: volDesc.enumerable,
            get: function () {
              try {
                if (intendedVol && intendedVol.has(this)) return intendedVol.get(this);
              } catch (e) {}
              return volDesc.get.call(this);
            },
            set: function (value) {
              var v = clamp01(value);
              var out = v;
              try {
                if (intendedVol) intendedVol.set(this, v);
                trackMedia(this);
                out = effectiveVol(this, v);
              } catch (e) {
                out = v;
              }
              volDesc.set.call(this, out);
            }
          });
        }

        if (patchMuted) {
          nativeMuted = mutedDesc;
          defineProperty(proto, 'muted', {
            configurable: true,
            enumerable: mutedDesc.enumerable,
            get: function () {
              try {
                if (intendedMuted && intendedMuted.has(this)) return intendedMuted.get(this);
              } catch (e) {}
              return mutedDesc.get.call(this);
            },
            set: function (value) {
              var m = !!value;
              var out = m;
              try {
                if (intendedMuted) intendedMuted.set(this, m);
                trackMedia(this);
                out = m || state.muted;
              } catch (e) {
                out = m;
              }
              mutedDesc.set.call(this, out);
            }
          });
        }

        var nativePlay = proto.play;
        if (typeof nativePlay === 'function') {
          // Catches elements that play at their default level without the page ever touching
          // volume or muted, and elements whose volume was written before they were routed.
          proto.play = function () {
            try {
              trackMedia(this);
              if (nativeVolume) setLevel(this, effectiveVol(this, getIntendedVol(this)));
            } catch (e) {}
            try {
              if (nativeMuted) setSilenced(this, getIntendedMuted(this) || state.muted);
            } catch (e) {}
            return nativePlay.apply(this, arguments);
          };
        }
      }
    } catch (e) {}

    // Elements that start by themselves (autoplay) never call play(): catch their play event.
    try {
      window.addEventListener('play', function (event) {
        var el = event.target;
        try {
          if (!(el instanceof window.HTMLMediaElement)) return;
          trackMedia(el);
          if (nativeVolume) setLevel(el, effectiveVol(el, getIntendedVol(el)));
          if (nativeMuted) setSilenced(el, getIntendedMuted(el) || state.muted);
        } catch (e) {}
      }, true);
    } catch (e) {}

    function applyMedia() {
      var kept = [];
      for (var i = 0; i < mediaRefs.length; i++) {
        var el = deref(mediaRefs[i]);
        if (!el) continue;
        kept.push(mediaRefs[i]);
        try {
          if (nativeVolume) setLevel(el, effectiveVol(el, getIntendedVol(el)));
        } catch (e) {}
        try {
          if (nativeMuted) setSilenced(el, getIntendedMuted(el) || state.muted);
        } catch (e) {}
      }
      mediaRefs = kept;
    }

    // Web Audio --------------------------------------------------------------------------------
    function installGain(ctx) {
      try {
        var realDestination = ctx.destination;
        var gain = ctx.createGain();
        gain.gain.value = state.muted ? 0 : state.volume;
        gain.connect(realDestination);
        defineProperty(ctx, 'destination', {
          configurable: true,
          get: function () {
            return gain;
          }
        });
        gainRefs.push(wrapRef(gain));
      } catch (e) {}
    }

    function wrapMediaElementSource(ctxProto) {
      var original = ctxProto && ctxProto.createMediaElementSource;
      if (typeof original !== 'function' || original.__vyrWrapped) return;
      var wrapped = function (element) {
        try {
          if (routedMedia) routedMedia.add(element);
          // Its sound now passes through the master gain: undo the element-level scaling at once.
          if (nativeVolume && element) setLevel(element, getIntendedVol(element));
        } catch (e) {}
        return original.apply(this, arguments);
      };
      wrapped.__vyrWrapped = true;
      ctxProto.createMediaElementSource = wrapped;
    }

    function wrapCtx(name) {
      var Original = window[name];
      if (typeof Original !== 'function') return;
      wrapMediaElementSource(Original.prototype);
      var Wrapped = function () {
        if (!new.target) return Original.apply(this, arguments);
        var target = new.target === Wrapped ? Original : new.target;
        var ctx = Reflect.construct(Original, arguments, target);
        installGain(ctx);
        return ctx;
      };
      Wrapped.prototype = Original.prototype;
      Object.setPrototypeOf(Wrapped, Original);
      window[name] = Wrapped;
    }

    try {
      wrapCtx('AudioContext');
      wrapCtx('webkitAudioContext');
    } catch (e) {}

    function applyGains() {
      var kept = [];
      for (var i = 0; i < gainRefs.length; i++) {
        var node = deref(gainRefs[i]);
        if (!node) continue;
        kept.push(gainRefs[i]);
        try {
          node.gain.value = state.muted ? 0 : state.volume;
        } catch (e) {}
      }
      gainRefs = kept;
    }

    window.__vyrSetAudio = function (volume, muted) {
      try {
        state.volume = clamp01(volume);
        state.muted = !!muted;
        try {
          window.sessionStorage.setItem(STORAGE_KEY, JSON.stringify({ volume: state.volume, muted: state.muted }));
        } catch (e) {}
        applyMedia();
        applyGains();
      } catch (e) {}
    };
  } catch (e) {}
})();
