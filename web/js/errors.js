// Errors whose message is written for the user: the page shows it as it is, without the
// sentence that marks an unexpected failure (see messageOf in api.js).

import { characterText } from './messages.js';

export class ShownError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ShownError';
  }
}

/** A nameplate holds characters that no font here can draw; it is not pushed. */
export class MissingGlyphsError extends ShownError {
  constructor(characters) {
    const quoted = characters.map(characterText).join('、');
    super(
      `无法显示 ${quoted}：内置字体和本机字体都没有这个字，推送出去只会是空白方框，所以没有推送。请在名单中改用其他写法，或在装有含此字字体的电脑上推送`,
    );
    this.name = 'MissingGlyphsError';
    this.characters = characters;
  }
}
