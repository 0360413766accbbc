// morvane serve's page at its live rate: the built tool against the
// simulated instrument, 4 channels x 4096 samples at 100 us/div, the page in
// Debian's Chromium (headless, through playwright-core) for a few seconds.
// Prints the records the page received and drew a second and how long one
// drawing of the screen takes.  A benchmark, not a test: it asserts nothing.
//   node bench/serve_page.mjs [seconds]    (MORVANE_TOOL, CHROMIUM as for tests/web)
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const tool = process.env.MORVANE_TOOL ?? path.join(root, 'build/release/tools/morvane');
const browserPath = process.env.CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const seconds = Number(process.argv[2] ?? 5);

const server = spawn(tool, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (chunk) => {
    out += chunk;
    const found = out.match(/open (http:\/\/\S+)/);
    if (found) resolve(found[1]);
  });
  server.on('exit', (code) => reject(new Error(`morvane serve ended (${code})`)));
});
const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  chromiumSandbox: process.getuid?.() !== 0,
});
try {
  const page = await browser.newPage({ viewport: { width: 1500, height: 950 } });
  await page.goto(address);
  await page.waitForFunction(() => window.morvane.frames > 0);
  for (const c of [2, 3]) await page.check(`#ch${c}-on`);
  await page.waitForFunction(() => window.morvane.frame.channels.length === 4);
  const before = await page.evaluate(() => ({ frames: window.morvane.frames, draws: { ...window.morvane.draws } }));
  await page.waitForTimeout(seconds * 1000);
  const after = await page.evaluate(() => ({ frames: window.morvane.frames, draws: { ...window.morvane.draws } }));
  const draws = after.draws.count - before.draws.count;
  console.log(`records received: ${((after.frames - before.frames) / seconds).toFixed(1)}/s`);
  console.log(`screens drawn: ${(draws / seconds).toFixed(1)}/s`);
  console.log(`one drawing: mean ${((after.draws.totalMs - before.draws.totalMs) / draws).toFixed(2)} ms, worst ${after.draws.maxMs.toFixed(2)} ms`);
} finally {
  await browser.close();
  server.kill('SIGINT');
}
