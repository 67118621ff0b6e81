export { markdownToNoteHtml, formatInlineMarkdown } from "./noteHtml";
export { markdownLineToText } from "./markdownLineToText";
export { htmlToMarkdown } from "./htmlToMarkdown";
export { extractTrailers, actionLabel, type AnswerTrailers, type AnswerAction } from "./trailers";
export { safeMarkdownUrl } from "./urls";
export { AnswerMarkdown, warmAnswerRenderer, type AnswerMarkdownProps } from "./AnswerMarkdown";
export { AssistantAnswer, type AssistantAnswerProps, type AnswerNote } from "./AssistantAnswer";
export { renderMath } from "./math";
