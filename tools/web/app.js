// The page of morvane serve: the screen (uPlot), the controls and the link to
// the server.  The controls show what the server says the instrument has,
// never what was typed.
import uPlot from './uPlot.esm.js';
import { parseFrame, sampleIndex, volts, CODES_PER_DIV, CENTRE_CODE } from './frame.js';

const COLOURS = ['rgb(250,214,51)', 'rgb(64,209,235)', 'rgb(235,97,209)', 'rgb(97,224,107)'];
const BACKGROUND = 'rgb(15,18,23)';
const GRID = 'rgb(82,87,97)';
const TEXT = 'rgb(217,219,224)';
const DIVS_X = 10;
const DIVS_Y = 8;
const GRAB_PX = 7;

const $ = (id) => document.getElementById(id);

// What the page knows; window.morvane lets the browser tests look.
const state = {
  welcome: null,
  settings: null,
  frame: null,
  frames: 0,
  measurements: null,
  cursors: { t: [2, 8], v: [1, -1] },
  drag: null,
  preview: {},
};
window.morvane = state;

// ---- numbers as people read them
function si(value, unit, digits = 4) {
  if (value === null || value === undefined || !Number.isFinite(value)) return '–';
  if (value === 0) return `0 ${unit}`;
  const prefixes = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, 'µ'], [1e-9, 'n'], [1e-12, 'p']];
  const size = Math.abs(value);
  for (const [factor, prefix] of prefixes)
    if (size >= factor * 0.9999 || factor === 1e-12)
      return `${Number((value / factor).toPrecision(digits))} ${prefix}${unit}`;
  return `0 ${unit}`;
}

// ---- the link to the server
let socket = null;
let nextId = 1;
const waiting = new Map();

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  socket.onmessage = (event) => {
    if (event.data instanceof ArrayBuffer) return onFrame(parseFrame(event.data));
    onMessage(JSON.parse(event.data));
  };
  socket.onclose = () => {
    setStatus('disconnected: reload the page to connect again', true);
  };
}

function send(message) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return Promise.reject(new Error('not connected'));
  const id = nextId++;
  socket.send(JSON.stringify({ ...message, id }));
  return new Promise((resolve) => waiting.set(id, resolve));
}

async function set(changes) {
  const reply = await send({ type: 'set', ...changes });
  return reply;
}

function onMessage(m) {
  switch (m.type) {
    case 'welcome':
      state.welcome = m;
      buildControls(m);
      showInstrument(m.instrument);
      showSettings(m.settings);
      break;
    case 'settings':
      showSettings(m.settings);
      break;
    case 'reply': {
      if (m.ok) {
        showSettings(m.settings);
        showError('');
      } else showError(m.error);
      const resolve = waiting.get(m.id);
      waiting.delete(m.id);
      if (resolve) resolve(m);
      break;
    }
    case 'measurements':
      state.measurements = m;
      showMeasurements(m);
      break;
    case 'error':
      showError(m.message);
      break;
  }
}

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

function setStatus(text, bad) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('gone', bad);
}

// ---- controls
function option(value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}

function buildControls(welcome) {
  const timebase = $('timebase');
  timebase.replaceChildren(...welcome.timebases.map((t) => option(t, si(t, 's'))));
  const box = $('channels');
  box.querySelectorAll('.channel').forEach((e) => e.remove());
  for (let c = 0; c < 4; c++) {
    const row = document.createElement('div');
    row.className = 'channel';
    row.innerHTML = `<span class="swatch" style="background:${COLOURS[c]}"></span>
      <label><input type="checkbox" id="ch${c}-on"> ch${c}</label>
      <label>V/div <select id="ch${c}-vdiv"></select></label>
      <label>pos <input type="number" id="ch${c}-position" min="0" max="255" step="1"></label>`;
    box.append(row);
    $(`ch${c}-vdiv`).append(...welcome.voltsPerDiv.map((v) => option(v, si(v, 'V'))));
    $(`ch${c}-on`).onchange = (e) => set({ channels: [{ index: c, on: e.target.checked }] });
    $(`ch${c}-vdiv`).onchange = (e) => set({ channels: [{ index: c, voltsPerDiv: Number(e.target.value) }] });
    $(`ch${c}-position`).onchange = (e) => set({ channels: [{ index: c, position: Number(e.target.value) }] });
  }
}

function showValue(id, value) {
  const element = $(id);
  if (!element || document.activeElement === element) return;
  if (element.type === 'checkbox') element.checked = value;
  else element.value = value;
}

// The select's option nearest value (the server's numbers may print differently).
function showChoice(id, value) {
  const element = $(id);
  if (!element) return;
  let best = null;
  for (const o of element.options)
    if (best === null || Math.abs(Math.log(o.value / value)) < Math.abs(Math.log(best.value / value))) best = o;
  if (best) element.value = best.value;
}

function showSettings(s) {
  state.settings = s;
  state.preview = {};
  showValue('trigger-mode', s.triggerMode);
  showChoice('timebase', s.timebase);
  showValue('length', s.length);
  showValue('trigger-source', String(s.triggerSource));
  showValue('trigger-level', Number(s.triggerLevel.toPrecision(4)));
  showValue('trigger-position', s.triggerPosition);
  s.channels.forEach((ch, c) => {
    showValue(`ch${c}-on`, ch.on);
    showChoice(`ch${c}-vdiv`, ch.voltsPerDiv);
    showValue(`ch${c}-position`, ch.position);
  });
  const g = s.generator;
  showValue('gen-output', g.output);
  showValue('gen-shape', g.shape);
  showValue('gen-frequency', g.frequency);
  showValue('gen-amplitude', g.amplitude);
  showValue('gen-offset', g.offset);
  const gone = s.status === 'instrument gone';
  setStatus(gone ? 'instrument gone' : s.run === 'run' ? `running (${s.triggerMode})` : 'stopped', gone);
  plot.redraw(false);
}

function showInstrument(i) {
  const rows = [
    ['DeviceIndex', i.deviceIndex],
    ['found', i.found.join(', ')],
    ['serial', i.serial],
    ['hardware', i.hardwareVersion],
    ['FPGA', i.fpgaVersion],
  ];
  $('instrument').replaceChildren(
    ...rows.flatMap(([k, v]) => {
      const dt = document.createElement('dt');
      const dd = document.createElement('dd');
      dt.textContent = k;
      dd.textContent = v ?? '–';
      return [dt, dd];
    }),
  );
  $('instrument-line').textContent = i.description;
}

function showMeasurements(m) {
  const body = $('measurements').tBodies[0];
  body.replaceChildren(
    ...m.channels.map((c) => {
      const row = document.createElement('tr');
      row.dataset.channel = c.channel;
      const cells = [
        `ch${c.channel}`, si(c.minimum, 'V'), si(c.maximum, 'V'), si(c.peakToPeak, 'V'), si(c.mean, 'V'),
        si(c.rms, 'V'), si(c.frequency, 'Hz'), si(c.period, 's'),
        c.dutyCycle === null ? '–' : `${c.dutyCycle.toFixed(1)} %`, si(c.riseTime, 's'), si(c.fallTime, 's'),
      ];
      row.innerHTML = cells.map((t) => `<td>${t}</td>`).join('');
      row.cells[0].style.color = COLOURS[c.channel];
      return row;
    }),
  );
}

function wireControls() {
  $('controls').onsubmit = (e) => e.preventDefault();
  $('run').onclick = () => set({ run: 'run' });
  $('stop').onclick = () => set({ run: 'stop' });
  $('single').onclick = () => set({ run: 'single' });
  $('trigger-mode').onchange = (e) => set({ triggerMode: e.target.value });
  $('timebase').onchange = (e) => set({ timebase: Number(e.target.value) });
  $('length').onchange = (e) => set({ length: Number(e.target.value) });
  $('trigger-source').onchange = (e) => set({ triggerSource: Number(e.target.value) });
  $('trigger-level').onchange = (e) => set({ triggerLevel: Number(e.target.value) });
  $('trigger-position').onchange = (e) => set({ triggerPosition: Number(e.target.value) });
  $('gen-output').onchange = (e) => send({ type: 'generator', output: e.target.checked });
  $('gen-shape').onchange = (e) => {
    if (e.target.value !== 'points') send({ type: 'generator', shape: e.target.value });
    else $('gen-points').click();
  };
  $('gen-points').onchange = async (e) => {
    const file = e.target.files[0];
    if (file) send({ type: 'generator', points: await file.text() });
  };
  $('gen-frequency').onchange = (e) => send({ type: 'generator', frequency: Number(e.target.value) });
  $('gen-amplitude').onchange = (e) => send({ type: 'generator', amplitude: Number(e.target.value) });
  $('gen-offset').onchange = (e) => send({ type: 'generator', offset: Number(e.target.value) });
  for (const button of document.querySelectorAll('[data-export]')) button.onclick = () => download(button.dataset.export);
  $('cursor-time').onchange = () => plot.redraw(false);
  $('cursor-volts').onchange = () => plot.redraw(false);
  $('cursor-channel').onchange = () => plot.redraw(false);
}

async function download(name) {
  const response = await fetch(`/export/${name}`);
  if (!response.ok) return showError(`export ${name} failed: ${(await response.text()).trim()}`);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = `morvane-${name}`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// ---- the screen, in divisions: x 0..10, y -4..4 (y = (code - 128) / 25 for every channel)
function triggerDiv(s) {
  return (s.triggerPosition / 100) * DIVS_X;
}

function codeToDiv(code) {
  return (code - CENTRE_CODE) / CODES_PER_DIV;
}

function channelSettings(c) {
  return state.settings.channels[c];
}

// Volts of channel c at screen height y (divisions), and back.
function divToVolts(c, y) {
  const ch = channelSettings(c);
  const position = state.preview[`position${c}`] ?? ch.position;
  return ((y * CODES_PER_DIV + CENTRE_CODE - position) / CODES_PER_DIV) * ch.voltsPerDiv;
}
function voltsToDiv(c, v) {
  const ch = channelSettings(c);
  const position = state.preview[`position${c}`] ?? ch.position;
  return codeToDiv(position + (v / ch.voltsPerDiv) * CODES_PER_DIV);
}

function onFrame(frame) {
  state.frame = frame;
  state.frames++;
  const s = state.settings;
  if (!s) return;
  const secondsPerDiv = s.timebase;
  const xOf = (ch, i) => triggerDiv(s) + ((sampleIndex(frame, i) - ch.triggerIndex) * ch.secondsPerSample) / secondsPerDiv;
  const tables = [];
  for (const ch of frame.channels) {
    const xs = new Float64Array(frame.points);
    const ys = new Array(frame.points);
    for (let i = 0; i < frame.points; i++) {
      xs[i] = xOf(ch, i);
      ys[i] = codeToDiv(ch.codes[i]);
    }
    tables.push({ channel: ch.channel, xs, ys });
  }
  const data = [tables.length ? Array.from(tables[0].xs) : []];
  for (let c = 0; c < 4; c++) data.push(null);
  const aligned = tables.every((t) => t.xs.every((x, i) => x === tables[0].xs[i]));
  if (aligned) {
    for (const t of tables) data[t.channel + 1] = t.ys;
  } else {
    const joined = uPlot.join(tables.map((t) => [Array.from(t.xs), t.ys]));
    data[0] = joined[0];
    tables.forEach((t, k) => (data[t.channel + 1] = joined[k + 1]));
  }
  for (let c = 0; c < 4; c++) if (!data[c + 1]) data[c + 1] = new Array(data[0].length).fill(null);
  plot.setData(data);
}

// The trace's height on the screen in CSS pixels (for the tests).
state.traceHeightPx = (c) => {
  const ys = plot.data[c + 1].filter((y) => y !== null);
  if (!ys.length) return 0;
  return plot.valToPos(Math.min(...ys), 'y') - plot.valToPos(Math.max(...ys), 'y');
};

function line(ctx, x0, y0, x1, y1) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

// How long each drawing of the screen takes, for the page benchmark.
state.draws = { count: 0, totalMs: 0, maxMs: 0, started: 0 };

function drawGrid(u) {
  state.draws.started = performance.now();
  const { ctx } = u;
  const { left, top, width, height } = u.bbox;
  ctx.save();
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, u.ctx.canvas.width, u.ctx.canvas.height);
  ctx.strokeStyle = GRID;
  ctx.lineWidth = 1;
  ctx.setLineDash([2, 4]);
  for (let i = 0; i <= DIVS_X; i++) line(ctx, left + (i * width) / DIVS_X, top, left + (i * width) / DIVS_X, top + height);
  for (let j = 0; j <= DIVS_Y; j++) line(ctx, left, top + (j * height) / DIVS_Y, left + width, top + (j * height) / DIVS_Y);
  ctx.setLineDash([]);
  ctx.strokeRect(left, top, width, height);
  ctx.restore();
}

function drawMarkers(u) {
  const s = state.settings;
  if (!s) return;
  const { ctx } = u;
  const { left, top, width, height } = u.bbox;
  const px = devicePixelRatio;
  const X = (v) => u.valToPos(v, 'x', true);
  const Y = (v) => u.valToPos(v, 'y', true);
  ctx.save();
  ctx.font = `${12 * px}px system-ui, sans-serif`;
  // Trigger position: a mark on the top edge and a faint line.
  const tx = X(state.preview.triggerPosition ?? triggerDiv(s));
  ctx.fillStyle = TEXT;
  ctx.beginPath();
  ctx.moveTo(tx - 6 * px, top);
  ctx.lineTo(tx + 6 * px, top);
  ctx.lineTo(tx, top + 9 * px);
  ctx.fill();
  // Trigger level, in the source's colour.
  const source = s.triggerSource;
  const level = state.preview.triggerLevel ?? s.triggerLevel;
  const ly = Y(voltsToDiv(source, level));
  ctx.strokeStyle = COLOURS[source];
  ctx.setLineDash([8 * px, 5 * px]);
  line(ctx, left, ly, left + width, ly);
  ctx.setLineDash([]);
  ctx.fillStyle = COLOURS[source];
  ctx.fillText(`T ${si(level, 'V', 3)}`, left + width - 70 * px, ly - 4 * px);
  // Each channel's zero, at the left edge.
  s.channels.forEach((ch, c) => {
    if (!ch.on) return;
    const zy = Y(voltsToDiv(c, 0));
    ctx.fillStyle = COLOURS[c];
    ctx.beginPath();
    ctx.moveTo(left, zy - 7 * px);
    ctx.lineTo(left + 12 * px, zy);
    ctx.lineTo(left, zy + 7 * px);
    ctx.fill();
    ctx.fillText(String(c), left + 14 * px, zy + 4 * px);
  });
  // The settings, written on the screen.
  ctx.fillStyle = TEXT;
  ctx.fillText(`${si(s.timebase, 's')}/div   ${s.length} samples   ${s.triggerMode}`, left + 6 * px, top + height - 8 * px);
  let x = left + 6 * px;
  s.channels.forEach((ch, c) => {
    if (!ch.on) return;
    ctx.fillStyle = COLOURS[c];
    const label = `ch${c} ${si(ch.voltsPerDiv, 'V')}/div`;
    ctx.fillText(label, x, top + 16 * px);
    x += ctx.measureText(label).width + 16 * px;
  });
  drawCursors(u, ctx, X, Y);
  ctx.restore();
  const ms = performance.now() - state.draws.started;
  state.draws.count++;
  state.draws.totalMs += ms;
  state.draws.maxMs = Math.max(state.draws.maxMs, ms);
}

function drawCursors(u, ctx, X, Y) {
  const { left, top, width, height } = u.bbox;
  const s = state.settings;
  const readout = [];
  ctx.strokeStyle = 'rgb(240,240,240)';
  ctx.setLineDash([3, 3]);
  if ($('cursor-time').checked) {
    const [a, b] = state.cursors.t;
    for (const x of [a, b]) line(ctx, X(x), top, X(x), top + height);
    const ta = (a - triggerDiv(s)) * s.timebase;
    const tb = (b - triggerDiv(s)) * s.timebase;
    const dt = tb - ta;
    readout.push(`t1 ${si(ta, 's')}  t2 ${si(tb, 's')}  Δt ${si(dt, 's')}  1/Δt ${si(dt ? 1 / Math.abs(dt) : NaN, 'Hz')}`);
  }
  if ($('cursor-volts').checked) {
    const c = Number($('cursor-channel').value);
    const [a, b] = state.cursors.v;
    for (const y of [a, b]) line(ctx, left, Y(y), left + width, Y(y));
    const va = divToVolts(c, a);
    const vb = divToVolts(c, b);
    readout.push(`v1 ${si(va, 'V')}  v2 ${si(vb, 'V')}  ΔV ${si(vb - va, 'V')}`);
  }
  ctx.setLineDash([]);
  $('cursor-readout').textContent = readout.join('   ');
}

// ---- dragging: channel zero markers, the trigger level and position, the cursors
function grab(u, x, y) {
  const s = state.settings;
  if (!s) return null;
  const X = (v) => u.valToPos(v, 'x');
  const Y = (v) => u.valToPos(v, 'y');
  for (let c = 0; c < 4; c++)
    if (s.channels[c].on && x < 16 && Math.abs(y - Y(voltsToDiv(c, 0))) < GRAB_PX) return { kind: 'position', c };
  if (y < 12 && Math.abs(x - X(triggerDiv(s))) < GRAB_PX * 1.5) return { kind: 'triggerPosition' };
  if (Math.abs(y - Y(voltsToDiv(s.triggerSource, s.triggerLevel))) < GRAB_PX) return { kind: 'triggerLevel' };
  if ($('cursor-time').checked)
    for (const k of [0, 1]) if (Math.abs(x - X(state.cursors.t[k])) < GRAB_PX) return { kind: 'timeCursor', k };
  if ($('cursor-volts').checked)
    for (const k of [0, 1]) if (Math.abs(y - Y(state.cursors.v[k])) < GRAB_PX) return { kind: 'voltsCursor', k };
  return null;
}

function dragTo(u, drag, x, y) {
  const s = state.settings;
  const xv = Math.min(DIVS_X, Math.max(0, u.posToVal(x, 'x')));
  const yv = Math.min(DIVS_Y / 2, Math.max(-DIVS_Y / 2, u.posToVal(y, 'y')));
  switch (drag.kind) {
    case 'position':
      state.preview[`position${drag.c}`] = Math.round(Math.min(255, Math.max(0, CENTRE_CODE + yv * CODES_PER_DIV)));
      break;
    case 'triggerPosition':
      state.preview.triggerPosition = xv;
      break;
    case 'triggerLevel':
      state.preview.triggerLevel = divToVolts(s.triggerSource, yv);
      break;
    case 'timeCursor':
      state.cursors.t[drag.k] = xv;
      break;
    case 'voltsCursor':
      state.cursors.v[drag.k] = yv;
      break;
  }
  u.redraw(false);
}

function release(drag) {
  const p = state.preview;
  if (drag.kind === 'position') set({ channels: [{ index: drag.c, position: p[`position${drag.c}`] }] });
  if (drag.kind === 'triggerLevel' && p.triggerLevel !== undefined) set({ triggerLevel: p.triggerLevel });
  if (drag.kind === 'triggerPosition' && p.triggerPosition !== undefined)
    set({ triggerPosition: Math.round((p.triggerPosition / DIVS_X) * 100) });
}

// The screen from the keyboard: up and down move the trigger level a code
// (Shift: a division), left and right its position a percent (Shift: ten).
function wireKeys() {
  $('screen').addEventListener('keydown', (e) => {
    const s = state.settings;
    if (!s) return;
    const step = e.shiftKey ? CODES_PER_DIV : 1;
    const volts = channelSettings(s.triggerSource).voltsPerDiv / CODES_PER_DIV;
    const moves = {
      ArrowUp: () => set({ triggerLevel: s.triggerLevel + step * volts }),
      ArrowDown: () => set({ triggerLevel: s.triggerLevel - step * volts }),
      ArrowLeft: () => set({ triggerPosition: s.triggerPosition - (e.shiftKey ? 10 : 1) }),
      ArrowRight: () => set({ triggerPosition: s.triggerPosition + (e.shiftKey ? 10 : 1) }),
    };
    if (!moves[e.key]) return;
    e.preventDefault();
    moves[e.key]();
  });
}

function wireDragging(u) {
  const over = u.over;
  const at = (e) => {
    const box = over.getBoundingClientRect();
    return [e.clientX - box.left, e.clientY - box.top];
  };
  over.addEventListener('mousedown', (e) => {
    const drag = grab(u, ...at(e));
    if (!drag) return;
    state.drag = drag;
    e.preventDefault();
  });
  window.addEventListener('mousemove', (e) => {
    if (state.drag) dragTo(u, state.drag, ...at(e));
    else over.style.cursor = grab(u, ...at(e)) ? 'grab' : 'crosshair';
  });
  window.addEventListener('mouseup', () => {
    if (!state.drag) return;
    const drag = state.drag;
    state.drag = null;
    release(drag);
  });
}

const plot = new uPlot(
  {
    width: 1000,
    height: 800,
    pxAlign: 0,
    scales: { x: { time: false, range: [0, DIVS_X] }, y: { range: [-DIVS_Y / 2, DIVS_Y / 2] } },
    axes: [{ show: false }, { show: false }],
    legend: { show: false },
    cursor: { show: false, drag: { x: false, y: false } },
    padding: [0, 0, 0, 0],
    series: [{}, ...COLOURS.map((stroke, c) => ({ label: `ch${c}`, stroke, width: 1.5, points: { show: false }, spanGaps: false }))],
    hooks: { drawClear: [drawGrid], draw: [drawMarkers] },
  },
  [[], [], [], [], []],
  $('screen'),
);
state.plot = plot;
wireDragging(plot);
wireKeys();
wireControls();
connect();
