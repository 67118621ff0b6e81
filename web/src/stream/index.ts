export { TypewriterQueue, typewriterStep, type DrainResult } from "./typewriter";
export { startAnswerStream, type AnswerStream, type AnswerStreamHandlers, type AnswerStreamRequest, type HistoryEntry } from "./answerStream";
export { uuidV4 } from "./uuid";
export { FrameLatch, type Frames } from "./frameLatch";
