// This computer's microphone, as blocks of 2048 samples at 48 kHz: the headset of the phone desk
// and the producer's talkback use it.

const CONTEXT_RATE = 48_000;
const BLOCK_FRAMES = 2048;

/** Browsers give the microphone only to pages of a secure context. */
export const microphoneAllowed = () =>
  Boolean(window.isSecureContext && navigator.mediaDevices?.getUserMedia);

/**
 * Opens the microphone for speech (echo cancellation, noise suppression, automatic gain) and calls
 * `onBlock` with each block of its one channel. Resolves to { context, stop }; rejects when the
 * microphone is refused.
 */
export async function openMicrophone(onBlock) {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: {
      channelCount: 1,
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
    },
  });
  const context = new AudioContext({ sampleRate: CONTEXT_RATE });
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(BLOCK_FRAMES, 1, 1);
  processor.onaudioprocess = ({ inputBuffer }) => onBlock(inputBuffer.getChannelData(0));
  // The processor's output is silence; it must reach the destination to be run at all.
  source.connect(processor).connect(context.destination);
  const stop = () => {
    for (const track of stream.getTracks()) track.stop();
    context.close().catch(() => {});
  };
  return { context, stop };
}
