// The bootstrap script in a stand-in page: message handlers that record posts, a document that records its
// attributes and listeners, computed styles read from the elements. Scripts the host sends are produced by the
// real bridge (script_samples) and evaluated here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const samplesTool = process.env.QIRO_SCRIPT_SAMPLES;
const templatePath = process.env.QIRO_BOOTSTRAP_JS;

function samples(...args) {
  return JSON.parse(execFileSync(samplesTool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
}

const bootstrap = samples('bootstrap');

const MESSAGE_NAMES = [
  'qiro_call', 'qiro_broadcast', 'qiro_popup', 'qiro_openurl',
  'qiro_overlay_done', 'qiro_log', 'qiro_drag', 'qiro_zoom',
];

// A page with the script installed. `failPosts` makes every post throw, as a page without handlers would.
function makePage(script = bootstrap.plain, { failPosts = false } = {}) {
  const posts = [];
  const errors = [];
  const attributes = {};
  const listeners = [];
  const handlers = {};
  for (const name of MESSAGE_NAMES) {
    handlers[name] = {
      postMessage(body) {
        if (failPosts) throw new TypeError('no handler');
        posts.push({ name, body: JSON.parse(JSON.stringify(body)) });
      },
    };
  }
  const context = {
    webkit: { messageHandlers: handlers },
    document: {
      documentElement: { setAttribute: (k, v) => { attributes[k] = v; } },
      addEventListener: (type, fn, capture) => listeners.push({ type, fn, capture }),
    },
    getComputedStyle: (el) => ({ getPropertyValue: (p) => (p === '--qiro-app-region' ? el.region ?? '' : '') }),
    console: { error: (...a) => errors.push(a), log() {}, warn() {} },
    URL,
    close: () => { throw new Error('the page\'s own close must never run'); },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(script, context);
  const run = (code) => vm.runInContext(code, context);
  const fire = (type, ev) => listeners.filter((l) => l.type === type).forEach((l) => l.fn(ev));
  return { context, agent: context._agent, posts, errors, attributes, listeners, run, fire };
}

// The values script_samples sends, written out again here.
const VALUES = [
  'line\u2028separator',
  'para\u2029separator',
  'quote " and \'single\'',
  'back\\slash \\u2028 literal',
  '</script><script>alert(1)</script>',
  { nested: ['\u2028', '\u2029', '"\\'], n: 1.5, t: true, z: null },
  'emoji \u{1F600} and \u0000 nul',
];
const FAILURE = 'fails with \u2028 "quotes" and \\ backslash';

// Values made in the page's realm, as plain values of this one (deepStrictEqual compares prototypes).
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

test('installs once per page and applies the early theme', () => {
  const page = makePage();
  assert.equal(page.context.__qiro_native_installed__, true);
  assert.deepEqual(page.attributes, { 'data-mantine-color-scheme': 'light', 'data-theme': 'light' });
  const first = page.agent;
  page.run(bootstrap.hostile);
  assert.equal(page.context._agent, first);
  assert.equal(page.agent.win_id, '1702617600123_4821377');
  assert.equal(page.listeners.length, 2);
});

test('the agent has its members in order, with the host constants', () => {
  const { agent } = makePage();
  assert.deepEqual(Object.keys(agent), [
    'call', 'broadcast', 'on', 'once', 'off', 'openUrl', 'popupMenu', 'platform', 'is_mac', 'is_mas', 'is_win',
    'is_beta', 'is_dev', 'supports_launch_at_login', 'theme', 'win_id', 'path_join', 'makeImageURL',
    'cmd_or_ctrl_key', 'alt_or_option_key', 'shift_key', 'hotkey_and', 'isFocused', 'darkModeToggle',
    'isWindowVisible', 'captureOverlayDone',
  ]);
  assert.equal(agent.platform, 'darwin');
  assert.deepEqual([agent.is_mac, agent.is_mas, agent.is_win, agent.is_beta, agent.is_dev], [true, false, false, false, false]);
  assert.equal(agent.supports_launch_at_login, true);
  assert.equal(agent.theme, 'light');
  assert.deepEqual([agent.cmd_or_ctrl_key, agent.alt_or_option_key, agent.shift_key, agent.hotkey_and], ['\u2318', '\u2325', '\u21e7', '']);
});

test('a window id cannot break out of the configuration', () => {
  const page = makePage(bootstrap.hostile);
  assert.equal(page.agent.win_id, bootstrap.hostileWinId);
  assert.equal(page.context.pwned, undefined);
});

test('calls post their body and settle on the reply', async () => {
  const page = makePage();
  const p1 = page.agent.call('ping');
  const p2 = page.agent.call('settingsGet', 'theme', 2);
  assert.equal(page.posts.length, 2);
  const [c1, c2] = page.posts.map((p) => p.body);
  assert.match(c1.callback, /^__cb_\d+_1$/);
  assert.match(c2.callback, /^__cb_\d+_2$/);
  assert.deepEqual(c2, { action: 'settingsGet', params: ['theme', 2], callback: c2.callback });

  // Unknown ids and non-objects are ignored; replies may come in any order.
  page.context.__qiro_native_callback__('nope');
  page.context.__qiro_native_callback__({ cb: 'unknown', payload: { err: null, data: 1 } });
  page.context.__qiro_native_callback__({ cb: c2.callback, payload: { err: null, data: 'dark' } });
  page.context.__qiro_native_callback__({ cb: c1.callback, payload: { err: null, data: 'pong' } });
  assert.equal(await p2, 'dark');
  assert.equal(await p1, 'pong');
  // A second reply to the same id finds nothing pending.
  page.context.__qiro_native_callback__({ cb: c1.callback, payload: { err: 'late', data: null } });
});

test('any error that is not null rejects, the empty text included', async () => {
  const page = makePage();
  const cases = [
    [{ err: 'boom', data: null }, 'boom'],
    [{ err: '', data: null }, ''],
    [{ err: { code: 3 }, data: null }, '{"code":3}'],
    [{ err: false, data: null }, 'false'],
  ];
  for (const [payload, message] of cases) {
    const p = page.agent.call('x');
    page.context.__qiro_native_callback__({ cb: page.posts.at(-1).body.callback, payload });
    await assert.rejects(p, (e) => e.message === message);
  }
  const noPayload = page.agent.call('x');
  page.context.__qiro_native_callback__({ cb: page.posts.at(-1).body.callback });
  assert.equal(await noPayload, undefined);
});

test('a call whose post fails rejects at once', async () => {
  const page = makePage(bootstrap.plain, { failPosts: true });
  await assert.rejects(page.agent.call('ping'), TypeError);
});

test('events reach listeners in order with the configs last', () => {
  const page = makePage();
  const seen = [];
  const offA = page.agent.on('e', (...a) => seen.push(['a', ...a]));
  page.agent.once('e', () => { seen.push(['once']); throw new Error('listener fails'); });
  const selfRemoving = () => { seen.push(['self']); page.agent.off('e', selfRemoving); };
  page.agent.on('e', selfRemoving);
  page.agent.on('e', (...a) => seen.push(['last', a.length]));

  page.context.__qiro_native_inbound__({ event: 'e', args: [1, 'x'], configs: { win_id: 'W' } });
  assert.deepEqual(seen, [['a', 1, 'x', { win_id: 'W' }], ['once'], ['self'], ['last', 3]]);
  assert.equal(page.errors.length, 1);
  assert.equal(page.errors[0][0], '[_agent] listener error');
  assert.equal(page.errors[0][1], 'e');

  seen.length = 0;
  offA();
  page.context.__qiro_native_inbound__({ event: 'e' });
  assert.deepEqual(seen, [['last', 1]]);
  page.context.__qiro_native_inbound__(null);
  page.context.__qiro_native_inbound__({ args: [] });
  page.context.__qiro_native_inbound__({ event: 'nobody' });
});

test('broadcast and the other posts carry what the host expects', () => {
  const page = makePage();
  const local = [];
  page.agent.on('undo', () => local.push('undo'));
  page.agent.broadcast('undo', 1, 2);
  page.agent.openUrl('https://example.com');
  page.agent.popupMenu();
  page.agent.popupMenu({ menu_id: 'm', items: [] });
  page.agent.captureOverlayDone({ base64: 'AA==', just_copy: true });
  assert.deepEqual(local, [], 'a broadcast is never dispatched locally');
  assert.deepEqual(page.posts, [
    { name: 'qiro_broadcast', body: { event: 'undo', args: [1, 2], configs: { win_id: '1702617600123_4821377' } } },
    { name: 'qiro_openurl', body: { url: 'https://example.com' } },
    { name: 'qiro_popup', body: {} },
    { name: 'qiro_popup', body: { menu_id: 'm', items: [] } },
    { name: 'qiro_overlay_done', body: { base64: 'AA==', just_copy: true } },
  ]);
  const failing = makePage(bootstrap.plain, { failPosts: true });
  failing.agent.broadcast('x');
  assert.equal(failing.errors[0][0], '[_agent] broadcast post failed');
});

test('drag regions post drag on a single primary press and zoom on a double click', () => {
  const page = makePage();
  const drag = { nodeType: 1, region: '  drag ' };
  const plain = { nodeType: 1, region: 'no-drag' };
  const text = { nodeType: 3 };
  page.fire('mousedown', { button: 0, detail: 1, target: drag });
  page.fire('mousedown', { button: 0, detail: 2, target: drag });
  page.fire('mousedown', { button: 2, detail: 1, target: drag });
  page.fire('mousedown', { button: 0, detail: 1, target: plain });
  page.fire('mousedown', { button: 0, detail: 1, target: text });
  page.fire('dblclick', { button: 0, detail: 2, target: drag });
  page.fire('dblclick', { button: 0, detail: 2, target: plain });
  assert.deepEqual(page.posts, [{ name: 'qiro_drag', body: {} }, { name: 'qiro_zoom', body: {} }]);
  assert.ok(page.listeners.every((l) => l.capture === true));
});

test('makeImageURL', () => {
  const { agent } = makePage();
  const cases = [
    ['', ''],
    [42, ''],
    [null, ''],
    ['/Users/me/Qiro.data/captures/t/capture.png', 'qiro-file:///Users/me/Qiro.data/captures/t/capture.png'],
    ['/a b/c#d?.png', 'qiro-file:///a%20b/c%23d%3F.png'],
    ['file:///a%20b/c.png', 'qiro-file:///a%20b/c.png'],
    ['FILE:///x/%E2%9C%93.png', 'qiro-file:///x/%E2%9C%93.png'],
    ['file:///bad%zzescape.png', 'qiro-file:///bad%25zzescape.png'],
    ['qiro-file:///kept', 'qiro-file:///kept'],
    ['HTTPS://example.com/a.png', 'HTTPS://example.com/a.png'],
    ['data:image/png;base64,AA==', 'data:image/png;base64,AA=='],
    ['blob:abc', 'blob:abc'],
    ['/lone/\ud800/surrogate', 'qiro-file:///lone/%EF%BF%BD/surrogate'],
  ];
  for (const [input, expected] of cases) assert.equal(agent.makeImageURL(input), expected, String(input));
});

test('path_join', () => {
  const { agent } = makePage();
  const cases = [
    [['a', 'b'], 'a/b'],
    [['a/', 'b'], 'a/b'],
    [['a', '/b'], 'a/b'],
    [['a/', '/b'], 'a/b'],
    [['', 'a', '', 'b/'], 'a/b/'],
    [['/root', '..', 'x'], '/root/../x'],
    [[1, 2], '1/2'],
    [[], ''],
  ];
  for (const [parts, expected] of cases) assert.equal(agent.path_join(...parts), expected, parts.join(','));
});

test('window.close() becomes the winClose action', async () => {
  const page = makePage();
  page.context.close();
  assert.deepEqual(page.posts.map((p) => p.body.action), ['winClose']);
  // Its failure is swallowed.
  page.context.__qiro_native_callback__({ cb: page.posts[0].body.callback, payload: { err: 'no window', data: null } });
  await new Promise((r) => setImmediate(r));
  const failing = makePage(bootstrap.plain, { failPosts: true });
  failing.context.close();
});

test('replies from the bridge decode to the values the host sent', async () => {
  const page = makePage();
  const pending = VALUES.map((_, i) => page.agent.call('sample', i));
  const failing = page.agent.call('sample', VALUES.length);
  const failed = assert.rejects(failing, (e) => e.message === FAILURE);
  const ids = page.posts.map((p) => p.body.callback);
  const scripts = samples('replies', ...ids);
  assert.equal(scripts.length, ids.length);
  for (const script of scripts) {
    assert.ok(!script.includes('\u2028') && !script.includes('\u2029'), 'line separators are escaped');
    page.run(script);
  }
  for (let i = 0; i < VALUES.length; i++) assert.deepEqual(plain(await pending[i]), VALUES[i], `value ${i}`);
  await failed;
});

test('events from the hub decode to the values the host sent', () => {
  const page = makePage();
  const got = [];
  page.agent.on('sample', (value, configs) => got.push([value, configs]));
  for (const script of samples('events')) page.run(script);
  assert.deepEqual(plain(got), VALUES.map((v) => [v, { win_id: '__native__' }]));
});

test('the shipped template carries exactly one configuration marker', () => {
  const template = readFileSync(templatePath, 'utf8');
  assert.equal(template.split('__QIRO_BOOTSTRAP_CONFIG__').length, 2);
  assert.ok(!bootstrap.plain.includes('__QIRO_BOOTSTRAP_CONFIG__'));
});
