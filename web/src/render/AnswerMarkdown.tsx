import { memo, type AnchorHTMLAttributes, type ImgHTMLAttributes, type MouseEvent, type ReactNode } from "react";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { openUrl } from "../native";
import { FunctionPlot } from "../plot";
import { rehypeMath } from "./math";

const OPENABLE = /^(?:https?:|mailto:)/i;
const LOADABLE_IMAGE = /^(?:data:image\/|blob:)/i;
const LANGUAGE = /language-(\w+)/;

// Links never navigate the page; http, https and mailto go to the system's
// default handler.
function AnswerLink({ href, children, node: _node, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (href && OPENABLE.test(href)) openUrl(href).catch((err) => console.error("Failed to open link:", err));
  };
  return (
    <a {...rest} href={href} onClick={onClick}>
      {children}
    </a>
  );
}

// Images load only from data and blob addresses; any other shows as a link.
function AnswerImage({ src, alt, node: _node, ...rest }: ImgHTMLAttributes<HTMLImageElement> & { node?: unknown }) {
  const address = typeof src === "string" ? src.trim() : "";
  if (LOADABLE_IMAGE.test(address)) return <img {...rest} src={address} alt={alt} />;
  if (!address) return alt ? <span>{alt}</span> : null;
  return <AnswerLink href={address}>{alt || address}</AnswerLink>;
}

function AnswerCode({ className, children, node: _node, ...rest }: { className?: string; children?: ReactNode; node?: unknown }) {
  const lang = className ? LANGUAGE.exec(className)?.[1] : undefined;
  if (lang === "plot") return <FunctionPlot config={String(children ?? "").trim()} />;
  return (
    <code {...rest} className={className}>
      {children}
    </code>
  );
}

// The usual address rule, except that images may come from data and blob
// addresses (the only ones they load from).
const urlTransform: UrlTransform = (value, key, node) =>
  key === "src" && node.tagName === "img" && LOADABLE_IMAGE.test(value.trim()) ? value : defaultUrlTransform(value);

const components: Components = { a: AnswerLink, img: AnswerImage, code: AnswerCode };
const remarkPlugins = [remarkGfm, remarkMath];
const rehypePlugins = [rehypeMath];

export interface AnswerMarkdownProps {
  text: string;
}

export const AnswerMarkdown = memo(function AnswerMarkdown({ text }: AnswerMarkdownProps) {
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components} urlTransform={urlTransform}>
      {text}
    </Markdown>
  );
});
