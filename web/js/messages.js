// The page's own sentences for failures whose first words come from elsewhere (the server, a
// device, the browser): what happened and what to do, in Chinese, with the original text kept
// after them as the detail. The server's texts themselves are never changed.

/** The largest name list or device list the server reads (its request limit). */
export const MAX_LIST_BYTES = 20 * 1024 * 1024;
/** The largest meeting the server keeps. */
export const MAX_MEETING_BYTES = 8 * 1024 * 1024;

const MB = 1024 * 1024;

/** A size as people read it: "30.0 MB" (one decimal below 100 MB). */
export function megabytes(bytes) {
  const value = Number(bytes) / MB;
  return `${value < 100 ? value.toFixed(1) : Math.round(value)} MB`;
}

/** A file over a limit: its size and the limit in MB, and what to do. */
export function tooLargeText(fileName, bytes, limit = MAX_LIST_BYTES) {
  return `“${fileName}”太大：${megabytes(bytes)}，最多 ${megabytes(limit).replace('.0', '')}。请删去不需要的工作表、图片或列，或把文件拆成几份后再试`;
}

const withDetail = (sentence, detail) => `${sentence}（详情：${detail}）`;

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

export function isIpAddress(text) {
  return IPV4.test(String(text ?? '').trim());
}

/** A text that was meant as an address but is none. */
export function badAddressText(text) {
  return `“${String(text ?? '').trim()}”不是有效的 IP 地址，请输入类似 192.168.1.20 的地址（四组 0–255 的数字，用英文句点隔开）`;
}

// What a sign's HTTP status on an upload means for the user.
const DEVICE_STATUS = {
  400: '设备不接受这张图片',
  404: '设备不支持图片上传，或固件版本不对',
  408: '设备接收图片超时',
  413: '图片超出了设备能接收的大小',
  500: '设备处理图片时出错',
  502: '设备处理图片时出错',
  503: '设备正忙',
};

/**
 * The sentence for a failure text of the server (route `path`, HTTP `status`); texts the page
 * has nothing to add to come back as they are.
 */
export function explainServerText(text, { path = '', status = 0 } = {}) {
  const message = String(text ?? '');
  let match = /设备上传失败 HTTP (\d{3})/.exec(message);
  if (match) {
    const code = Number(match[1]);
    const what = DEVICE_STATUS[code] || '设备拒绝了图片';
    return withDetail(`${what}（HTTP ${code}），请稍后重试或重启该设备`, message);
  }
  match = /^请求内容过大：(\d+) bytes$/.exec(message);
  if (match) {
    const limit = path.startsWith('/api/device/upload') ? 2 * MB : MAX_LIST_BYTES;
    return withDetail(
      `发送的内容太大：${megabytes(match[1])}，最多 ${megabytes(limit).replace('.0', '')}`,
      message,
    );
  }
  match = /IP 地址格式不正确：'([^']*)'/.exec(message);
  if (match) return withDetail(badAddressText(match[1]), message);
  if (status === 500 && path.startsWith('/api/table/parse'))
    return withDetail('无法读取这个文件：它可能已损坏，或不是 XLSX、CSV 或文本格式的名单', message);
  return message;
}

// Unicode blocks by their Chinese names, for the characters a nameplate may lack.
const BLOCKS = [
  [0x3400, 0x4dbf, 'CJK 统一汉字扩展 A 区'],
  [0x4e00, 0x9fff, 'CJK 统一汉字'],
  [0xe000, 0xf8ff, '私用区字符（只有造字的电脑能显示）'],
  [0xf900, 0xfaff, 'CJK 兼容汉字'],
  [0x1f000, 0x1faff, '表情符号'],
  [0x20000, 0x2a6df, 'CJK 统一汉字扩展 B 区'],
  [0x2a700, 0x2b73f, 'CJK 统一汉字扩展 C 区'],
  [0x2b740, 0x2b81f, 'CJK 统一汉字扩展 D 区'],
  [0x2b820, 0x2ceaf, 'CJK 统一汉字扩展 E 区'],
  [0x2ceb0, 0x2ebef, 'CJK 统一汉字扩展 F 区'],
  [0x2ebf0, 0x2ee5f, 'CJK 统一汉字扩展 I 区'],
  [0x2f800, 0x2fa1f, 'CJK 兼容汉字补充'],
  [0x30000, 0x3134f, 'CJK 统一汉字扩展 G 区'],
  [0x31350, 0x323af, 'CJK 统一汉字扩展 H 区'],
  [0xf0000, 0x10ffff, '私用区字符（只有造字的电脑能显示）'],
];

/** A character by its code point and block: “𠀀”（U+20000，CJK 统一汉字扩展 B 区）. */
export function characterText(character) {
  const code = character.codePointAt(0);
  const hex = code.toString(16).toUpperCase().padStart(4, '0');
  const block = BLOCKS.find(([low, high]) => code >= low && code <= high);
  return `“${character}”（U+${hex}${block ? `，${block[2]}` : ''}）`;
}

/** Characters printed in one colour on a sign: emoji and other pictographs. */
export function pictographsOf(text) {
  return [...new Set(String(text ?? '').match(/\p{Extended_Pictographic}/gu) || [])];
}
