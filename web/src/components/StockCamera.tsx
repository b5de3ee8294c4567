import { useEffect, useRef, useState } from 'react';
import { useWords } from '../lib/i18n';

// The browser's barcode reader where it has one (Chrome on Android does).
interface Detected {
  rawValue: string;
}
interface Detector {
  detect(source: HTMLVideoElement): Promise<Detected[]>;
}
type DetectorClass = new () => Detector;

function detectorClass(): DetectorClass | null {
  const c = (globalThis as { BarcodeDetector?: DetectorClass }).BarcodeDetector;
  return typeof c === 'function' ? c : null;
}

export const hasCamera = () => detectorClass() !== null && typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia;

// The same code seen again within this time is the same piece still in
// front of the camera, not a second one.
const sameCodeMs = 1500;

// Reads codes with the phone's back camera and hands each one over once;
// the typed or scanner input stays beside it.
export function StockCamera({ onCode, onClose }: { onCode: (code: string) => void; onClose: () => void }) {
  const { t } = useWords();
  const video = useRef<HTMLVideoElement>(null);
  const [error, setError] = useState('');
  const handler = useRef(onCode);
  handler.current = onCode;
  useEffect(() => {
    const Cls = detectorClass();
    if (!Cls) return;
    let stream: MediaStream | null = null;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let last = '';
    let lastAt = 0;
    const look = async (d: Detector) => {
      if (stopped || !video.current) return;
      try {
        const found = await d.detect(video.current);
        const code = found[0]?.rawValue?.trim() ?? '';
        const now = Date.now();
        if (code && (code !== last || now - lastAt > sameCodeMs)) handler.current(code);
        if (code) {
          last = code;
          lastAt = now;
        }
      } catch {
        // A frame not ready yet: look at the next one.
      }
      if (!stopped) timer = setTimeout(() => void look(d), 250);
    };
    (async () => {
      try {
        stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
        if (stopped || !video.current) {
          stream.getTracks().forEach((tr) => tr.stop());
          return;
        }
        video.current.srcObject = stream;
        await video.current.play();
        void look(new Cls());
      } catch (e) {
        setError(t('noCamera', (e as Error).message));
      }
    })();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      stream?.getTracks().forEach((tr) => tr.stop());
    };
    // The camera opens once per showing.
  }, []);
  return (
    <div className="camera">
      <video ref={video} muted playsInline aria-label={t('camera')} />
      {error && <p className="error" role="alert">{error}</p>}
      <button onClick={onClose}>{t('stopCamera')}</button>
    </div>
  );
}
