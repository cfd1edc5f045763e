// Texts made from values: times, sizes and device answers, worded for the people reading them.

export function timeText(date = new Date()) {
  return date.toLocaleTimeString('zh-CN', { hour12: false });
}

/** Compact text of a device answer: JSON as JSON, texts as they are. */
export function answerText(value) {
  if (typeof value === 'string') return value === '' ? '（空回复）' : value;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

export function bytesText(size) {
  if (size < 1024) return `${size} 字节`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1024 / 1024).toFixed(2)} MB`;
}
