// CSV files the page writes (the device list, the push report). A spreadsheet program runs a
// cell that begins with =, +, -, @ (or TAB or CR before one of them) as a formula, and device
// names and roster cells are anybody's text: such a cell gets a leading apostrophe, which
// spreadsheets read as "text follows" and do not show. A plain number such as -5 or -3.5 stays
// as it is: it can hold no formula, and the spreadsheet keeps it a number.

const FORMULA_START = /^'*[=+\-@\t\r]/;
const PLAIN_NUMBER = /^-?\d+(\.\d+)?$/;

/** One cell: apostrophe before a formula-like text, then quoted when it needs quotes. */
export function csvCell(value) {
  let text = String(value ?? '');
  // Also a text that already begins with apostrophes before such a character, so that the
  // import below (which takes one apostrophe off) gives back exactly what was exported.
  if (FORMULA_START.test(text) && !PLAIN_NUMBER.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** The whole file: a byte-order mark (so that spreadsheets read the Chinese text as UTF-8), CR LF. */
export function csvText(lines) {
  return `\ufeff${lines.map((line) => line.map(csvCell).join(',')).join('\r\n')}\r\n`;
}

/** A cell read back from such a file: the apostrophe that csvCell added is taken off. */
export function csvCellValue(text) {
  return FORMULA_START.test(text) && text.startsWith("'") ? text.slice(1) : text;
}
