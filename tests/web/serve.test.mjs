// morvane serve's page in a real browser: Debian's Chromium driven by
// playwright-core, against the tool run as a user runs it (simulated
// instrument, --trace so the test reads what the instrument receives).
//   MORVANE_TOOL   the built morvane (default: build/release/tools/morvane)
//   CHROMIUM       the browser (default: chromium on PATH)
//   MORVANE_SCREENSHOT  where the screenshot goes (default: serve.png in the working folder)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tool = process.env.MORVANE_TOOL ?? path.join(root, 'build/release/tools/morvane');
const browserPath = process.env.CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const screenshot = process.env.MORVANE_SCREENSHOT ?? 'serve.png';

let server;
let address;
let trace = '';
let browser;
let page;

// Starts morvane serve and waits for the address it prints.
function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(tool, ['--trace', 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = out.match(/open (http:\/\/\S+)/);
      if (found) resolve(found[1]);
    });
    // The trace is long; only its level lines are kept.
    let partial = '';
    server.stderr.on('data', (chunk) => {
      const lines = (partial + chunk).split('\n');
      partial = lines.pop();
      for (const line of lines) if (line.includes('trigger-level code=') || !line.startsWith('trace:')) trace += line + '\n';
    });
    server.on('exit', (code) => reject(new Error(`morvane serve ended (${code}): ${out}${trace}`)));
  });
}

async function until(what, check, seconds = 10) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const scope = (fn, arg) => page.evaluate(fn, arg);
const framesSeen = () => scope(() => window.morvane.frames);

// A frame taken at the settings in force now.
async function freshFrame() {
  const generation = await scope(() => window.morvane.settings.generation);
  await until('a frame of the new settings', () => scope((g) => window.morvane.frame?.generation >= g, generation));
  const count = await framesSeen();
  await until('one more frame', async () => (await framesSeen()) > count);
}

before(async () => {
  address = await startServer();
  browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
    chromiumSandbox: process.getuid?.() !== 0,
  });
  page = await browser.newPage({ viewport: { width: 1500, height: 950 }, acceptDownloads: true });
  page.on('pageerror', (e) => console.error('page error:', e.message));
});

after(async () => {
  await browser?.close();
  if (server) {
    const ended = new Promise((r) => server.once('exit', r));
    server.kill('SIGINT');
    await ended;
  }
});

test('the page opens with the token and traces appear', async () => {
  await page.goto(address);
  assert.equal(new URL(page.url()).search, '', 'the token leaves the address');
  await until('traces', async () => (await framesSeen()) > 3);
  const points = await scope(() => window.morvane.plot.data[1].filter((y) => y !== null).length);
  assert.ok(points > 100, `channel 0 drew ${points} points`);
  assert.ok((await scope(() => window.morvane.traceHeightPx(0))) > 50);
  await page.screenshot({ path: screenshot });
});

test('halving volts/div doubles the trace height on the screen', async () => {
  await page.selectOption('#ch0-vdiv', '1');
  await until('1 V/div', () => scope(() => window.morvane.settings.channels[0].voltsPerDiv === 1));
  await freshFrame();
  const tall = await scope(() => window.morvane.traceHeightPx(0));
  await page.selectOption('#ch0-vdiv', '0.5');
  await until('500 mV/div', () => scope(() => window.morvane.settings.channels[0].voltsPerDiv === 0.5));
  await freshFrame();
  const taller = await scope(() => window.morvane.traceHeightPx(0));
  assert.ok(Math.abs(taller / tall - 2) < 0.06, `${tall} px, then ${taller} px`);
});

test('the generator at 2 kHz on input 0 measures 2 kHz', async () => {
  await page.fill('#gen-frequency', '2000');
  await page.press('#gen-frequency', 'Enter');
  await page.locator('#gen-frequency').blur();
  await until('the generator at 2 kHz', () => scope(() => window.morvane.settings.generator.frequency === 2000));
  await freshFrame();
  const frequency = await until('a frequency', () =>
    scope(() => window.morvane.measurements.channels.find((c) => c.channel === 0)?.frequency),
  );
  assert.ok(Math.abs(frequency - 2000) <= 20, `measured ${frequency} Hz`);
  const shown = await page.locator('#measurements tr[data-channel="0"] td').nth(6).textContent();
  assert.match(shown, /^(1\.99\d|2|2\.0[01]\d?) kHz$/);
});

test('Single takes one record and stops the updates', async () => {
  await page.click('#single');
  await until('stopped', () => scope(() => window.morvane.settings.run === 'stop'));
  const frames = await framesSeen();
  await page.waitForTimeout(500);
  assert.equal(await framesSeen(), frames);
  assert.match(await page.locator('#status').textContent(), /stopped/);
  await page.click('#run');
  await until('running', () => scope(() => window.morvane.settings.run === 'run'));
});

test('dragging the level marker moves the trigger level the instrument receives', async () => {
  const box = await page.locator('#screen .u-over').boundingBox();
  // Channel 0 at position 128: the level starts at 0 V, the middle of the screen.
  const voltsPerDiv = await scope(() => window.morvane.settings.channels[0].voltsPerDiv);
  assert.equal(await scope(() => window.morvane.settings.triggerLevel), 0);
  const from = { x: box.x + box.width * 0.7, y: box.y + box.height / 2 };
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y - box.height / 8, { steps: 5 }); // one division up
  await page.mouse.up();
  const level = await until('the new level', () =>
    scope(() => window.morvane.settings.triggerLevel || null),
  );
  assert.ok(Math.abs(level - voltsPerDiv) < 0.05 * voltsPerDiv, `level ${level} V at ${voltsPerDiv} V/div`);
  // One division is 25 codes; the instrument takes the code scaled to its 12 bits.
  const code = Math.round(128 + (level / voltsPerDiv) * 25);
  const sent = Math.trunc((code * 1012) / 255);
  await until('the level on the wire', () => trace.includes(`trigger-level code=${sent}`));
  assert.equal(await page.inputValue('#trigger-level'), String(Number(level.toPrecision(4))));
});

test('the arrow keys on the screen move the trigger level and position', async () => {
  const before = await scope(() => ({ ...window.morvane.settings }));
  const code = before.channels[before.triggerSource].voltsPerDiv / 25;
  await page.focus('#screen');
  await page.keyboard.press('Shift+ArrowDown');
  await until('the level a division down', () =>
    scope((v) => Math.abs(window.morvane.settings.triggerLevel - v) < 1e-9, before.triggerLevel - 25 * code),
  );
  await page.keyboard.press('ArrowRight');
  await until('the position a percent on', () =>
    scope((p) => window.morvane.settings.triggerPosition === p, before.triggerPosition + 1),
  );
});

test('the exported CSV holds the record the server sent', async () => {
  await page.fill('#length', '512');
  await page.press('#length', 'Enter');
  await page.locator('#length').blur();
  await until('512 samples', () => scope(() => window.morvane.settings.length === 512));
  await freshFrame();
  await page.click('#stop');
  await until('stopped', () => scope(() => window.morvane.settings.run === 'stop'));
  await page.waitForTimeout(200);
  const frame = await scope(() => {
    const f = window.morvane.frame;
    return {
      reduced: f.reduced,
      length: f.length,
      channels: f.channels.map((c) => ({
        channel: c.channel,
        dt: c.secondsPerSample,
        trigger: c.triggerIndex,
        volts: Array.from(c.codes, (code) => code * c.scale + c.offset),
      })),
    };
  });
  assert.equal(frame.reduced, false);
  assert.equal(frame.length, 512);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-export="record.csv"]')]);
  assert.equal(download.suggestedFilename(), 'morvane-record.csv');
  const rows = (await readFile(await download.path(), 'utf8')).trim().split('\n');
  assert.equal(rows[0], 'time_s,' + frame.channels.map((c) => `ch${c.channel}_V`).join(','));
  assert.equal(rows.length - 1, 512);
  rows.slice(1).forEach((row, i) => {
    const [time, ...values] = row.split(',').map(Number);
    const first = frame.channels[0];
    assert.ok(Math.abs(time - (i - first.trigger) * first.dt) < 1e-12, `row ${i} time ${time}`);
    frame.channels.forEach((c, k) => assert.ok(Math.abs(values[k] - c.volts[i]) < 1e-5, `row ${i} ch${c.channel}`));
  });
  await page.click('#run');
});

test('the page without the token is refused', async () => {
  const stranger = await browser.newContext();
  const other = await stranger.newPage();
  const response = await other.goto(new URL('/', address).href);
  assert.equal(response.status(), 403);
  assert.doesNotMatch(await other.content(), /Trigger mode/);
  const script = await other.goto(new URL('/app.js', address).href);
  assert.equal(script.status(), 403);
  await stranger.close();
});
