import { dataUriMediaType, dataUriPayload } from "./imageSource";

export function readAsDataUri(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file);
  });
}

async function decode(dataUri: string): Promise<{ source: CanvasImageSource; width: number; height: number }> {
  const img = new Image();
  img.src = dataUri;
  await img.decode();
  return { source: img, width: img.naturalWidth, height: img.naturalHeight };
}

// Every image goes to the providers declared as PNG, so an image of any other
// type is re-encoded as PNG when it is attached. Resolves with bare base64.
export async function imageFileToPngBase64(file: Blob): Promise<string> {
  const dataUri = await readAsDataUri(file);
  if (dataUriMediaType(dataUri) === "image/png") return dataUriPayload(dataUri);
  const { source, width, height } = await decode(dataUri);
  if (!width || !height) throw new Error("the image has no size");
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas to re-encode the image");
  ctx.drawImage(source, 0, 0);
  return dataUriPayload(canvas.toDataURL("image/png"));
}
