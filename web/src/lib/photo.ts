import { api } from './routes';
import { Problem } from './i18n';

// An item's photo goes up ready-made as two JPEGs, the full picture and a
// thumbnail, each within the sides and bytes the main computer keeps.
export const fullSide = 1600;
export const fullBytes = 409_600;
export const thumbSide = 256;
export const thumbBytes = 61_440;

// The size a picture is drawn at so its longer side is at most `side`.
export function fitSize(w: number, h: number, side: number): { w: number; h: number } {
  if (w <= side && h <= side) return { w: Math.max(1, Math.round(w)), h: Math.max(1, Math.round(h)) };
  const k = side / Math.max(w, h);
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

export const photoURL = (itemId: string, token: string, thumb = false) =>
  `/api/items/${encodeURIComponent(itemId)}/photo?v=${encodeURIComponent(token)}${thumb ? '&s=thumb' : ''}`;

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

async function jpegOf(img: CanvasImageSource, w: number, h: number, side: number, maxBytes: number): Promise<string> {
  let size = fitSize(w, h, side);
  // Lower quality first, then smaller sides, until the bytes fit.
  for (let round = 0; round < 8; round++) {
    const canvas = document.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Problem('photoUnreadable');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, size.w, size.h);
    ctx.drawImage(img, 0, 0, size.w, size.h);
    for (const q of [0.85, 0.7, 0.55]) {
      const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/jpeg', q));
      if (blob && blob.size <= maxBytes) return toBase64(new Uint8Array(await blob.arrayBuffer()));
    }
    size = fitSize(size.w, size.h, Math.max(1, Math.floor(Math.max(size.w, size.h) * 0.75)));
  }
  throw new Problem('photoTooBig');
}

// Reads a picture file and uploads it; answers the photo's new token.
export async function uploadPhoto(itemId: string, file: File): Promise<string> {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Problem('photoUnreadable'));
      img.src = url;
    });
    const full = await jpegOf(img, img.naturalWidth, img.naturalHeight, fullSide, fullBytes);
    const thumb = await jpegOf(img, img.naturalWidth, img.naturalHeight, thumbSide, thumbBytes);
    const r = await api('PUT /api/items/{id}/photo', { params: { id: itemId }, body: { full, thumb } });
    return r.photo;
  } finally {
    URL.revokeObjectURL(url);
  }
}

export async function removePhoto(itemId: string): Promise<void> {
  await api('DELETE /api/items/{id}/photo', { params: { id: itemId } });
}
