// Canvas to JPEG within the sizes a device takes: at least 1 KiB and at most 2 MiB. Too large:
// encode again at lower quality. Too small (a nearly empty picture): add a JPEG comment segment
// right after the start-of-image marker, which decoders skip.

import { ShownError } from './errors.js';

export const MIN_JPEG_BYTES = 1024;
export const MAX_JPEG_BYTES = 2 * 1024 * 1024;
const QUALITIES = [0.92, 0.85, 0.75, 0.65, 0.5, 0.35, 0.2];

function toBlob(canvas, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new ShownError('浏览器无法把画面编码为 JPEG'))),
      'image/jpeg',
      quality,
    );
  });
}

export async function canvasToJpeg(canvas) {
  for (const quality of QUALITIES) {
    const blob = await toBlob(canvas, quality);
    if (blob.type && blob.type !== 'image/jpeg')
      throw new ShownError('此浏览器不支持生成 JPEG 图片');
    if (blob.size > MAX_JPEG_BYTES) continue;
    if (blob.size < MIN_JPEG_BYTES) return padJpeg(blob);
    return blob;
  }
  throw new ShownError(`图片压缩到最低质量后仍大于 ${MAX_JPEG_BYTES / 1024 / 1024} MB，无法推送`);
}

async function padJpeg(blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const fill = MIN_JPEG_BYTES - bytes.length + 16;
  const segment = new Uint8Array(4 + fill);
  const length = fill + 2; // the length field counts itself
  segment.set([0xff, 0xfe, length >> 8, length & 0xff]);
  segment.fill(0x20, 4);
  return new Blob([bytes.subarray(0, 2), segment, bytes.subarray(2)], { type: 'image/jpeg' });
}
