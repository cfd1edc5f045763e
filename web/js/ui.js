// Small DOM helpers shared by the views: element building without innerHTML (device names and
// roster cells are user data), toasts and a confirmation dialog.

import { messageOf } from './api.js';

/**
 * el('button', { class: 'btn', onclick: fn, dataset: { id } }, '文字', child)
 * Attributes starting with "on" become listeners; false/null/undefined attributes are skipped.
 */
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (key.startsWith('on') && typeof value === 'function')
      node.addEventListener(key.slice(2), value);
    else if (key === 'class') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'style' && typeof value === 'object') Object.assign(node.style, value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value === true ? '' : value);
  }
  append(node, children);
  return node;
}

/** Appends children, skipping null, undefined and false (native append would print them). */
export function append(node, ...children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

export function $(selector, root = document) {
  return root.querySelector(selector);
}

// The tick box last changed without Shift, per list: the start of a Shift+click range.
const rangeStarts = new Map();

/**
 * Makes a tick box of a list take ranges: Shift+click ticks (or clears) every box of the list
 * from the one changed before up to this one. `list` is the selector of all the list's boxes
 * (each with data-key); `apply(keys, checked)` changes them.
 */
export function tickRange(box, list, apply) {
  box.addEventListener('click', (event) => {
    const boxes = [...document.querySelectorAll(list)];
    const from = boxes.findIndex((other) => other.dataset.key === rangeStarts.get(list));
    const to = boxes.indexOf(box);
    rangeStarts.set(list, box.dataset.key);
    if (event.shiftKey && from >= 0 && to >= 0) {
      const [low, high] = from < to ? [from, to] : [to, from];
      apply(
        boxes.slice(low, high + 1).map((other) => other.dataset.key),
        box.checked,
      );
    } else {
      apply([box.dataset.key], box.checked);
    }
  });
  return box;
}

// ---------- toasts ----------

/** At most this many notifications show at once; a new one pushes out the oldest. */
const TOAST_LIMIT = 3;
const TOAST_MS = { info: 4000, ok: 4000, error: 8000 };
let toastSpaceKept = false;

/**
 * While notifications show, the page keeps their height free at its bottom (padding and scroll
 * padding of the same size, as --toast-space), so that the last controls can always be
 * scrolled out from under them, and the control that has the keyboard is moved clear of them.
 */
function keepToastSpace(box) {
  if (toastSpaceKept) return;
  toastSpaceKept = true;
  const update = () => {
    const height = box.childElementCount ? window.innerHeight - box.getBoundingClientRect().top : 0;
    document.documentElement.style.setProperty(
      '--toast-space',
      `${Math.max(0, Math.ceil(height))}px`,
    );
    keepFocusClear(box);
  };
  new ResizeObserver(update).observe(box);
  document.addEventListener('focusin', () => keepFocusClear(box));
}

function keepFocusClear(box) {
  const focused = document.activeElement;
  if (!box.childElementCount || !focused || focused === document.body) return;
  if (box.contains(focused) || focused.closest('dialog')) return;
  const area = box.getBoundingClientRect();
  const rect = focused.getBoundingClientRect();
  const covered =
    rect.bottom > area.top &&
    rect.top < area.bottom &&
    rect.right > area.left &&
    rect.left < area.right;
  if (covered) window.scrollBy(0, rect.bottom - area.top + 12);
}

/** A short-lived notification in the bottom corner; it stays while the pointer is on it. */
export function toast(message, kind = 'info', { timeout } = {}) {
  const box = document.getElementById('toasts');
  keepToastSpace(box);
  const close = el('button', { type: 'button', 'aria-label': '关闭' }, '×');
  const item = el(
    'div',
    {
      class: `toast ${kind}`,
      role: kind === 'error' ? 'alert' : 'status',
      // The screen it belongs to: leaving that screen takes it away (main.js).
      dataset: { view: document.body.dataset.view || '' },
    },
    el('span', {}, message),
    close,
  );
  const remove = () => item.remove();
  const life = timeout ?? TOAST_MS[kind] ?? TOAST_MS.info;
  let timer = setTimeout(remove, life);
  item.addEventListener('mouseenter', () => clearTimeout(timer));
  item.addEventListener('mouseleave', () => {
    clearTimeout(timer);
    timer = setTimeout(remove, Math.min(life, 2000));
  });
  close.addEventListener('click', remove);
  box.append(item);
  while (box.children.length > TOAST_LIMIT) box.firstElementChild.remove();
  return item;
}

export function toastError(err) {
  return toast(messageOf(err), 'error');
}

// ---------- confirmation ----------

/** Resolves true when the user confirms. */
export function confirmAction(text, okLabel = '确定') {
  const dialog = document.getElementById('confirm-dialog');
  document.getElementById('confirm-text').textContent = text;
  document.getElementById('confirm-ok').textContent = okLabel;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
  });
}

// ---------- buttons that run something ----------

/** Disables the button and shows a spinner while the task runs; errors become a toast. */
export async function busy(button, task, busyLabel) {
  const label = button.textContent;
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  clear(button, el('span', { class: 'spinner', 'aria-hidden': 'true' }), busyLabel || label);
  try {
    return await task();
  } finally {
    button.disabled = false;
    button.removeAttribute('aria-busy');
    button.textContent = label;
  }
}

// ---------- files ----------

/** Offers a text as a file to download: { name, type, text }. */
export function download({ name, type, text }) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
