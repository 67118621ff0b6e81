// The stored form of the note editor's image wrapper, followed by the empty
// paragraph that lets the caret move past it.

// The image as bare base64: a data address is reduced to its data part, and
// anything but base64 characters is dropped so the text cannot leave the
// attribute it is written into.
export function bareBase64(image: string): string {
  let data = image.trim();
  if (/^data:/i.test(data)) {
    const comma = data.indexOf(",");
    data = comma >= 0 ? data.slice(comma + 1) : "";
  }
  return data.replace(/[^A-Za-z0-9+/=]/g, "");
}

export function noteImageBlock(image: string): string {
  return (
    '<span class="note-image-wrapper" contenteditable="false" draggable="false">' +
    `<img src="data:image/png;base64,${bareBase64(image)}" style="width:400px;height:auto;display:block;pointer-events:none;">` +
    '<div class="note-image-handle left" contenteditable="false"></div>' +
    '<div class="note-image-handle right" contenteditable="false"></div>' +
    "</span><p><br></p>"
  );
}
