// The plain picture path: the picked image, how it is fitted, and the chosen devices.

import { commit, getState } from '../store.js';

export async function pickPicture(file) {
  try {
    const image = await createImageBitmap(file);
    commit('picture', {
      image,
      imageName: file.name,
      message: { kind: 'ok', text: `已选择“${file.name}”（${image.width} × ${image.height}）` },
    });
  } catch {
    commit('picture', {
      image: null,
      message: {
        kind: 'error',
        text: `无法读取图片“${file.name}”，请选择 JPEG、PNG 等常见图片格式。`,
      },
    });
  }
}

export function setPictureFit(fit) {
  commit('picture', { fit });
}

export function setPictureBackground(background) {
  commit('picture', { background });
}

/** Adds the devices to the picture's targets, or takes them out. */
export function choosePictureDevices(keys, chosen) {
  const next = new Set(getState().picture.chosen);
  for (const key of keys) {
    if (chosen) next.add(key);
    else next.delete(key);
  }
  commit('picture', { chosen: next });
}
