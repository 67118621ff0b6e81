// A bare base64 image is shown as PNG data; a data URI is shown unchanged.
export function imageSource(text: string): string {
  return text.startsWith("data:") ? text : `data:image/png;base64,${text}`;
}

// The base64 part of a data URI: the text after its first comma, or the whole
// text when it has none.
export function dataUriPayload(dataUri: string): string {
  const comma = dataUri.indexOf(",");
  return comma < 0 ? dataUri : dataUri.slice(comma + 1);
}

export function dataUriMediaType(dataUri: string): string {
  const m = /^data:([^;,]*)/i.exec(dataUri);
  return m ? m[1].toLowerCase() : "";
}
