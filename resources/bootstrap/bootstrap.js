// The page side of the host bridge, injected at document start into the main frame of every page.
// The host replaces the marker in the last line by one JSON object (theme, flags, window id, key symbols), so
// nothing it inserts is ever spliced into a string literal.
(function (config) {
  'use strict';

  if (window.__qiro_native_installed__) return;
  window.__qiro_native_installed__ = true;

  // Early theme, before the page's own scripts paint anything.
  var theme = config.theme;
  if (theme === 'dark' || theme === 'light') {
    try {
      document.documentElement.setAttribute('data-mantine-color-scheme', theme);
      document.documentElement.setAttribute('data-theme', theme);
    } catch (e) {}
  }

  var pending = Object.create(null);
  var counter = 1;
  var listeners = Object.create(null);

  function post(name, body) {
    window.webkit.messageHandlers[name].postMessage(body);
  }

  function off(event, handler) {
    var list = listeners[event];
    if (!list) return;
    var i = list.indexOf(handler);
    if (i >= 0) list.splice(i, 1);
  }

  function on(event, handler) {
    var list = listeners[event] || (listeners[event] = []);
    list.push(handler);
    return function () {
      off(event, handler);
    };
  }

  function once(event, handler) {
    var wrapper = function () {
      try {
        return handler.apply(this, arguments);
      } finally {
        off(event, wrapper);
      }
    };
    return on(event, wrapper);
  }

  function call(action) {
    var params = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve, reject) {
      var id = '__cb_' + Date.now() + '_' + counter;
      counter += 1;
      pending[id] = { resolve: resolve, reject: reject };
      try {
        post('qiro_call', { action: action, params: params, callback: id });
      } catch (e) {
        delete pending[id];
        reject(e);
      }
    });
  }

  // Replies: {cb, payload: {err, data}}. Any err other than null rejects, so an empty text is still a failure.
  window.__qiro_native_callback__ = function (envelope) {
    if (!envelope || typeof envelope !== 'object') return;
    var id = envelope.cb;
    if (typeof id !== 'string') return;
    var entry = pending[id];
    if (!entry) return;
    delete pending[id];
    var payload = envelope.payload;
    if (payload && payload.err !== null && payload.err !== undefined) {
      var err = payload.err;
      entry.reject(new Error(typeof err === 'string' ? err : JSON.stringify(err)));
    } else {
      entry.resolve(payload ? payload.data : undefined);
    }
  };

  // Events: {event, args, configs}; listeners get the args followed by the configs.
  window.__qiro_native_inbound__ = function (d) {
    if (!d || !d.event) return;
    var list = listeners[d.event];
    if (!list || list.length === 0) return;
    var args = Array.isArray(d.args) ? d.args.slice() : [];
    args.push(d.configs || {});
    list.slice().forEach(function (listener) {
      try {
        listener.apply(null, args);
      } catch (e) {
        console.error('[_agent] listener error', d.event, e);
      }
    });
  };

  function broadcast(event) {
    var args = Array.prototype.slice.call(arguments, 1);
    try {
      post('qiro_broadcast', { event: event, args: args, configs: { win_id: agent.win_id } });
    } catch (e) {
      console.error('[_agent] broadcast post failed', e);
    }
  }

  function openUrl(url) {
    try {
      post('qiro_openurl', { url: url });
    } catch (e) {
      console.error('[_agent] openUrl post failed', e);
    }
  }

  function popupMenu(options) {
    try {
      post('qiro_popup', options || {});
    } catch (e) {
      console.error('[_agent] popupMenu post failed', e);
    }
  }

  function captureOverlayDone(data) {
    try {
      post('qiro_overlay_done', data);
    } catch (e) {
      console.error('[_agent] captureOverlayDone post failed', e);
    }
  }

  // Drag regions: the inherited custom property --qiro-app-region.
  function regionOf(element) {
    try {
      if (!element || element.nodeType !== 1) return '';
      var value = window.getComputedStyle(element).getPropertyValue('--qiro-app-region');
      return String(value || '').trim();
    } catch (e) {
      return '';
    }
  }

  try {
    document.addEventListener(
      'mousedown',
      function (ev) {
        if (ev.button !== 0 || ev.detail >= 2) return;
        if (regionOf(ev.target) !== 'drag') return;
        try {
          post('qiro_drag', {});
        } catch (e) {
          console.error('[_agent] drag post failed', e);
        }
      },
      true
    );
    document.addEventListener(
      'dblclick',
      function (ev) {
        if (ev.button !== 0) return;
        if (regionOf(ev.target) !== 'drag') return;
        try {
          post('qiro_zoom', {});
        } catch (e) {
          console.error('[_agent] zoom post failed', e);
        }
      },
      true
    );
  } catch (e) {}

  // Replaces lone surrogates, which encodeURIComponent refuses, by U+FFFD.
  function wellFormed(text) {
    var out = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff) {
        var next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
        if (next >= 0xdc00 && next <= 0xdfff) {
          out += text[i] + text[i + 1];
          i++;
          continue;
        }
        out += '\ufffd';
      } else if (c >= 0xdc00 && c <= 0xdfff) {
        out += '\ufffd';
      } else {
        out += text[i];
      }
    }
    return out;
  }

  function encodePath(path) {
    return wellFormed(path).split('/').map(encodeURIComponent).join('/');
  }

  function decodeOrKeep(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  function makeImageURL(path) {
    if (typeof path !== 'string' || path === '') return '';
    if (/^file:\/\//i.test(path)) {
      var filePath;
      try {
        filePath = decodeOrKeep(new URL(path).pathname);
      } catch (e) {
        filePath = path.slice('file://'.length);
      }
      return 'qiro-file://' + encodePath(filePath);
    }
    if (/^(qiro-file|http|https|data|blob):/i.test(path)) return path;
    return 'qiro-file://' + encodePath(path);
  }

  function path_join() {
    var out = '';
    for (var i = 0; i < arguments.length; i++) {
      var part = arguments[i];
      if (part === null || part === undefined) continue;
      part = String(part);
      if (part === '') continue;
      if (out === '') {
        out = part;
        continue;
      }
      var left = out.charAt(out.length - 1) === '/';
      var right = part.charAt(0) === '/';
      if (left && right) out += part.slice(1);
      else if (left || right) out += part;
      else out += '/' + part;
    }
    return out;
  }

  var agent = {
    call: call,
    broadcast: broadcast,
    on: on,
    once: once,
    off: off,
    openUrl: openUrl,
    popupMenu: popupMenu,
    platform: config.platform,
    is_mac: config.is_mac,
    is_mas: config.is_mas,
    is_win: config.is_win,
    is_beta: config.is_beta,
    is_dev: config.is_dev,
    supports_launch_at_login: config.supports_launch_at_login,
    theme: String(config.theme),
    win_id: String(config.win_id),
    path_join: path_join,
    makeImageURL: makeImageURL,
    cmd_or_ctrl_key: config.cmd_or_ctrl_key,
    alt_or_option_key: config.alt_or_option_key,
    shift_key: config.shift_key,
    hotkey_and: config.hotkey_and,
    isFocused: function () {
      return call('__isFocused');
    },
    darkModeToggle: function (nextTheme) {
      return call('__darkModeToggle', nextTheme);
    },
    isWindowVisible: function () {
      return call('__isWindowVisible');
    },
    captureOverlayDone: captureOverlayDone,
  };
  window._agent = agent;

  // window.close() asks the host to close the window; the page's own close is never reached.
  try {
    window.close = function () {
      try {
        call('winClose').catch(function () {});
      } catch (e) {}
    };
  } catch (e) {}
})(__QIRO_BOOTSTRAP_CONFIG__);
