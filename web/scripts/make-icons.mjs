// Draws the application mark (a violet rounded square with a white "Z", the
// same shapes as src/config/app_icon.h) and writes the page's icon files:
//   public/Zelu_icon_new.png  764 x 764 RGBA
//   public/zelu.svg           the page icon
// Run by hand when the artwork changes: node scripts/make-icons.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const inRoundedSquare = (x, y) => {
  const lo = 1, hi = 31, r = 7;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  const cx = Math.min(Math.max(x, lo + r), hi - r), cy = Math.min(Math.max(y, lo + r), hi - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
};
const inLetter = (x, y) => {
  if (x >= 9 && x <= 23 && ((y >= 8 && y <= 11) || (y >= 21 && y <= 24))) return true;
  if (y < 10 || y > 22) return false;
  const d = 10 * x + 14 * y - 384;
  return Math.abs(d) <= 1.7 * Math.sqrt(296);
};

function render(size, sub) {
  const px = Buffer.alloc(size * size * 4);
  const k = 32 / size;
  for (let py = 0; py < size; py++) {
    for (let pxl = 0; pxl < size; pxl++) {
      let fill = 0, white = 0;
      for (let sy = 0; sy < sub; sy++)
        for (let sx = 0; sx < sub; sx++) {
          const x = (pxl + (sx + 0.5) / sub) * k, y = (py + (sy + 0.5) / sub) * k;
          if (inRoundedSquare(x, y)) {
            fill++;
            if (inLetter(x, y)) white++;
          }
        }
      if (!fill) continue;
      const t = (py + 0.5) / size;
      const br = 139 + (106 - 139) * t, bg = 127 + (92 - 127) * t, bb = 249 + (240 - 249) * t;
      const w = white / fill, at = (py * size + pxl) * 4;
      px[at] = Math.round(br + (255 - br) * w);
      px[at + 1] = Math.round(bg + (255 - bg) * w);
      px[at + 2] = Math.round(bb + (255 - bb) * w);
      px[at + 3] = Math.round((255 * fill) / (sub * sub));
    }
  }
  return px;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const out = new URL("../public/", import.meta.url);
writeFileSync(new URL("Zelu_icon_new.png", out), png(764, render(764, 2)));
writeFileSync(
  new URL("zelu.svg", out),
  `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8b7ff9"/><stop offset="1" stop-color="#6a5cf0"/></linearGradient></defs>
  <rect x="1" y="1" width="30" height="30" rx="7" fill="url(#g)"/>
  <path fill="#fff" d="M9 8h14v3H9zM9 21h14v3H9z"/>
  <path stroke="#fff" stroke-width="3.4" d="M23 11 9 21"/>
</svg>
`,
);
