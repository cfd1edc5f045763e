// What this browser remembers between visits, under keys written only here. Storage can be
// switched off (a browser that blocks site data): the page then works without remembering.

export const STORAGE_KEYS = {
  /** 'cards' or 'table': how the devices page lists the signs. */
  deviceView: 'tavik.deviceView',
  /** '1' when the devices page refreshes the statuses on its own. */
  autoRefresh: 'tavik.autoRefresh',
  /** The device group the designer's assignment list shows ('' for all). */
  assignGroup: 'tavik.assignGroup',
  /** The ID of the meeting to open again after a reload. */
  lastMeeting: 'tavik.meeting',
};

/** The remembered text, or null when there is none or storage is off. */
export function recall(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Remembers a text; null or an empty text forgets the key. */
export function remember(key, value) {
  try {
    if (value === null || value === undefined || value === '') localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Not remembered; the page goes on as it is.
  }
}
