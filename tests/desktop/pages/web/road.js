// The capture road test's pages (tests/desktop/qiro-road.sh), standing in for the front-end through the host's
// real actions, events and messages. Every page reports to the host's log as "road: ...".
(function () {
  'use strict';
  var hash = location.hash.replace(/^#\//, '');
  var route = hash.split('?')[0];
  var hashQuery = new URLSearchParams(hash.indexOf('?') >= 0 ? hash.slice(hash.indexOf('?') + 1) : '');
  var query = new URLSearchParams(location.search);

  function log(text) {
    window.webkit.messageHandlers.qiro_log.postMessage('road: ' + text);
  }
  function fileUrl(path) {
    return 'qiro-file://' + encodeURI(path);
  }
  function fail(what) {
    return function (e) { log(what + ' failed: ' + (e && e.message ? e.message : String(e))); };
  }

  if (route === 'history') {
    // Opened by its own hot key; it hears every hot key after it.
    ['hotkey', 'capture_area', 'new_task_added'].forEach(function (event) {
      _agent.on(event, function () {
        var args = Array.prototype.slice.call(arguments, 0, -1);
        log('event ' + event + ' ' + JSON.stringify(args));
      });
    });
    // Focus events come with the window they are about.
    _agent.on('win_focus', function () {
      var args = Array.prototype.slice.call(arguments, 0, -1);
      log('event win_focus ' + JSON.stringify(args) + ' ' + JSON.stringify(arguments[arguments.length - 1]));
    });
    _agent.call('winReady').then(function () { log('history listening'); }, fail('winReady'));
  } else if (route === 'overlay') {
    // Shows its display's still image opaque, full size; a drag with the first button selects a rectangle of it,
    // which goes back to the host as a PNG, like the front-end's overlay.
    var displayId = Number(hashQuery.get('display_id'));
    // Escape ends the capture, as the front-end's overlay does when nothing is selected.
    _agent.on('overlay_on_esc', function () {
      log('overlay escape display=' + displayId);
      _agent.captureOverlayDone({ base64: '', just_copy: false });
    });
    // Transparent until the image is drawn, as the front-end's overlay page.
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
    document.body.style.margin = '0';
    document.body.style.overflow = 'hidden';
    _agent.call('captureGetDisplayImage', displayId).then(function (info) {
      if (!info || !info.image_path) throw new Error('no still image');
      return fetch(fileUrl(info.image_path)).then(function (r) { return r.blob(); }).then(createImageBitmap);
    }).then(function (bitmap) {
      var canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;display:block';
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      document.body.appendChild(canvas);
      var start = null;
      canvas.addEventListener('mousedown', function (e) { start = { x: e.clientX, y: e.clientY }; });
      canvas.addEventListener('mouseup', function (e) {
        if (!start) return;
        var scale = bitmap.width / window.innerWidth;
        var x = Math.round(Math.min(start.x, e.clientX) * scale), y = Math.round(Math.min(start.y, e.clientY) * scale);
        var w = Math.round(Math.abs(e.clientX - start.x) * scale), h = Math.round(Math.abs(e.clientY - start.y) * scale);
        start = null;
        var cut = document.createElement('canvas');
        cut.width = w;
        cut.height = h;
        cut.getContext('2d').drawImage(bitmap, x, y, w, h, 0, 0, w, h);
        log('overlay selected display=' + displayId + ' ' + w + 'x' + h + ' at ' + x + ',' + y);
        _agent.captureOverlayDone({ base64: cut.toDataURL('image/png'), just_copy: false });
      });
      requestAnimationFrame(function () {
        log('overlay shows display=' + displayId + ' ' + bitmap.width + 'x' + bitmap.height);
      });
    }).catch(fail('overlay display=' + displayId));
  } else if (route === 'editor') {
    // Copy, then Save, as the editor's two buttons do.
    var taskId = query.get('task_id');
    _agent.call('winReady').then(function () {
      log('editor opened task=' + taskId);
      return _agent.call('captureButtonAction', 'copy', taskId);
    }).then(function (reply) {
      log('editor copy answered ' + JSON.stringify(reply));
      return _agent.call('captureButtonAction', 'save', taskId);
    }).then(function (reply) {
      log('editor save answered ' + JSON.stringify(reply));
    }).catch(fail('editor'));
  } else if (route === 'preview' && query.get('task_id') !== 'colors') {
    // The hidden renderer: the task's image at its size in points (its pixels over its pixel ratio, as the
    // front-end's canvas), then ready (the task "colors" is index.html's).
    var previewTask = query.get('task_id');
    document.body.style.margin = '0';
    Promise.all([_agent.call('captureGetStorePath'), _agent.call('captureGetTaskInfo', previewTask)]).then(function (r) {
      var base = r[1].base_image;
      var ratio = Number(base.pixel_ratio) > 0 ? Number(base.pixel_ratio) : 1;
      var image = new Image();
      image.style.display = 'block';
      image.src = fileUrl(r[0] + '/' + previewTask + '/' + base.filename);
      return image.decode().then(function () {
        image.style.width = image.naturalWidth / ratio + 'px';
        image.style.height = image.naturalHeight / ratio + 'px';
        document.body.appendChild(image);
        log('preview draws task=' + previewTask + ' ' + image.naturalWidth + 'x' + image.naturalHeight +
            ' at pixel ratio ' + ratio);
        return new Promise(function (resolve) { requestAnimationFrame(function () { resolve(); }); });
      });
    }).then(function () {
      return _agent.call('__previewReady', previewTask);
    }).catch(fail('preview'));
  }
})();
