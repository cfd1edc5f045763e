// Texts made from values: times, sizes and device answers, worded for the people reading them.

export function timeText(date = new Date()) {
  return date.toLocaleTimeString('zh-CN', { hour12: false });
}

// Names of the keys that devices put into their answers, for the sentence that shows them.
const ANSWER_KEYS = {
  brightness: '亮度',
  value: '数值',
  slot: '槽位',
  mode: '模式',
  enabled: '局域网模式',
  epoch: '时间',
  time: '时间',
  power: '电源模式',
  message: '说明',
  msg: '说明',
  error: '错误',
  status: '状态',
};

function valueText(key, value) {
  if (value === true) return key === 'enabled' ? '已开启' : '是';
  if (value === false) return key === 'enabled' ? '已关闭' : '否';
  if (value === null || value === undefined || value === '') return '无';
  if ((key === 'epoch' || key === 'time') && Number.isFinite(Number(value)) && Number(value) > 1e9)
    return new Date(Number(value) * 1000).toLocaleString('zh-CN', { hour12: false });
  if (typeof value === 'object') return Array.isArray(value) ? `${value.length} 项` : '…';
  return String(value);
}

/**
 * A device's answer as a person reads it: "设备已执行" for a bare success, otherwise the
 * answer's key values ("亮度 80，模式 auto") or its text. Never raw JSON.
 */
export function answerText(value) {
  if (typeof value === 'string') {
    const text = value.trim();
    return text ? `设备回复：${text.length > 200 ? `${text.slice(0, 200)}…` : text}` : '设备已执行';
  }
  if (Array.isArray(value))
    return value.length ? `设备回复了 ${value.length} 项内容` : '设备已执行';
  if (!value || typeof value !== 'object')
    return value === null ? '设备已执行' : `设备回复：${value}`;
  const failed = value.ok === false || value.success === false;
  const facts = Object.entries(value)
    .filter(([key]) => key !== 'ok' && key !== 'success')
    .slice(0, 6)
    .map(([key, item]) => `${ANSWER_KEYS[key] || key} ${valueText(key, item)}`);
  if (failed) return `设备表示未能执行${facts.length ? `：${facts.join('，')}` : ''}`;
  return facts.length ? `设备已执行：${facts.join('，')}` : '设备已执行';
}

/** Remaining battery time in words: "约 40 小时", "约 2 小时 5 分", "约 45 分". */
export function runtimeText(minutes) {
  if (minutes === null || minutes === undefined || minutes === '') return '';
  const total = Math.round(Number(minutes));
  if (!Number.isFinite(total) || total < 0) return '';
  if (total < 60) return `约 ${total} 分`;
  const hours = Math.floor(total / 60);
  const rest = total % 60;
  return rest ? `约 ${hours} 小时 ${rest} 分` : `约 ${hours} 小时`;
}

export function bytesText(size) {
  if (size < 1024) return `${size} 字节`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1024 / 1024).toFixed(2)} MB`;
}
