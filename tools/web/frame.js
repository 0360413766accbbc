// Reads a record frame as morvane serve sends it (tools/scope_frame.h has the layout).
const HEADER = 40;
const CHANNEL = 40;
export const CODES_PER_DIV = 25;
export const CENTRE_CODE = 128;

export function parseFrame(buffer) {
  const view = new DataView(buffer);
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 4));
  if (magic !== 'MVR1') throw new Error('not a record frame');
  const count = view.getUint16(4, true);
  const frame = {
    reduced: (view.getUint16(6, true) & 1) !== 0,
    sequence: Number(view.getBigUint64(8, true)),
    generation: Number(view.getBigUint64(16, true)),
    length: view.getUint32(24, true),
    points: view.getUint32(28, true),
    samplesPerColumn: view.getFloat64(32, true),
    channels: [],
  };
  let values = HEADER + count * CHANNEL;
  for (let k = 0; k < count; k++) {
    const at = HEADER + k * CHANNEL;
    frame.channels.push({
      channel: view.getUint8(at),
      rangeStep: view.getUint8(at + 1),
      clipped: view.getUint8(at + 2) !== 0,
      secondsPerSample: view.getFloat64(at + 8, true),
      triggerIndex: view.getFloat64(at + 16, true),
      scale: view.getFloat64(at + 24, true),
      offset: view.getFloat64(at + 32, true),
      codes: new Int16Array(buffer.slice(values, values + 2 * frame.points)),
    });
    values += 2 * frame.points;
  }
  return frame;
}

// The sample index of a frame's value i: itself, or within its column (minimum first, then maximum).
export function sampleIndex(frame, i) {
  if (!frame.reduced) return i;
  return Math.floor(i / 2) * frame.samplesPerColumn + (i % 2) * frame.samplesPerColumn / 2;
}

export function volts(channel, code) {
  return code * channel.scale + channel.offset;
}
