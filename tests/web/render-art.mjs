// Renders the page's pictures from their SVG sources with the same headless Chromium the
// browser tests use, so nobody needs an image editor:
//   src/ui/web/favicon.svg -> favicon-32.png, icon.png (256 px), favicon.ico (16, 32, 48 px)
//   src/ui/art/hero.svg    -> src/ui/web/art/hero.jpg
// Run it after changing a source picture and commit the results:
//   node tests/web/render-art.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(root, 'src/ui/web');

async function render(context, svgFile, width, height, type) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  const data = fs.readFileSync(svgFile).toString('base64');
  await page.setContent(`<body style="margin:0;background:transparent"><img style="display:block" width="${width}" height="${height}" src="data:image/svg+xml;base64,${data}"></body>`);
  await page.locator('img').evaluate((img) => img.decode());
  const shot = await page.screenshot(type === 'jpeg' ? { type, quality: 84 } : { type, omitBackground: true });
  await page.close();
  return shot;
}

// An ICO file whose images are PNGs, as every Windows since Vista and every browser reads.
function ico(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, e);
    header.writeUInt8(size >= 256 ? 0 : size, e + 1);
    header.writeUInt16LE(1, e + 4);
    header.writeUInt16LE(32, e + 6);
    header.writeUInt32LE(data.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...pngs.map((p) => p.data)]);
}

const { context, close } = await launchBrowser();
try {
  const icon = path.join(web, 'favicon.svg');
  const sizes = {};
  for (const size of [16, 32, 48, 256]) sizes[size] = await render(context, icon, size, size, 'png');
  fs.writeFileSync(path.join(web, 'favicon-32.png'), sizes[32]);
  fs.writeFileSync(path.join(web, 'icon.png'), sizes[256]);
  fs.writeFileSync(path.join(web, 'favicon.ico'), ico([16, 32, 48].map((size) => ({ size, data: sizes[size] }))));
  fs.mkdirSync(path.join(web, 'art'), { recursive: true });
  fs.writeFileSync(path.join(web, 'art/hero.jpg'), await render(context, path.join(root, 'src/ui/art/hero.svg'), 1600, 400, 'jpeg'));
  for (const f of ['favicon-32.png', 'icon.png', 'favicon.ico', 'art/hero.jpg']) {
    console.log(`${f}: ${fs.statSync(path.join(web, f)).size} bytes`);
  }
} finally {
  await close();
}
