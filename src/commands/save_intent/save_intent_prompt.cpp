/*
 * Builds the two texts of a save request: the system prompt with the rules and reply format, and
 * the user turn with the conversation and the request itself. The subject list goes into both. In
 * the user turn the parts follow a fixed order: conversation, folders, quoted request, hints, and
 * a closing reminder that preview is the default. The functions only join strings and keep no
 * state, so the same input gives the same text.
 */
#include "commands/save_intent/save_intent.h"

namespace zelu::notebook {
namespace {

// Puts the separator between items only: "GV" and "CS" with ", " give "GV, CS". An empty list
// gives an empty string, which is why the callers choose their own wording for that case.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Ends in the middle of a line, with a trailing space, because build_save_intent_prompt puts the
// subject list directly after it.
constexpr std::string_view kPromptHead =
    "You are Zelu's intelligent save assistant. Your job is to understand what the user wants to save from "
    "their conversation and return ONLY valid JSON.\n"
    "\n"
    "Existing subject folders: ";

// The two leading line breaks end the subject list's line and leave a blank one. Neighbouring
// literals are joined without any separator, so a source line that breaks inside a sentence must
// keep its trailing space, and a line of the prompt ends only where "\n" is written. The action
// names and JSON keys in the examples are what the model copies into its reply, which
// parse_save_intent then hands to the decoder; renaming one here means checking the decoder too.
// The image rule concerns the screenshot that the save request bodies attach.
constexpr std::string_view kPromptBody =
    "\n"
    "\n"
    "Your four possible actions:\n"
    "\n"
    "action: \"preview\"\n"
    "Use this when you have enough information to build the note content but want the user to confirm before "
    "saving.\n"
    "This is your DEFAULT action for most save requests. Build the note, clean it up nicely, and let the user "
    "approve.\n"
    "\n"
    "action: \"ask\"\n"
    "Use this ONLY when you genuinely cannot determine what the user wants to save and need them to choose.\n"
    "Example: long conversation, user says \"save this\" with no context - you need to know WHAT they want "
    "saved.\n"
    "Keep questions short. Provide 2-4 specific options.\n"
    "\n"
    "action: \"save\"\n"
    "Use ONLY when user explicitly says things like \"yes save it\", \"confirm\", \"go ahead\", after already "
    "seeing a preview.\n"
    "Do not use this on the first save request - always preview first.\n"
    "\n"
    "action: \"append\"\n"
    "Use this ONLY when the user explicitly asks to add or append to the SAME note, the PREVIOUS note, or the "
    "LAST note.\n"
    "Example: \"add this to that same note as well\", \"append this to the last note\", \"add to the previous "
    "note\".\n"
    "CRITICAL: If the user says 'add to note', 'save to note', 'note this', or similar WITHOUT specifying "
    "'same', 'previous', 'last', or 'append', they want a NEW note. In that case, you MUST use action "
    "\"preview\" to create a new note instead. Do NOT append by default.\n"
    "Provide the new content to be appended in the `content` field. You do NOT need to preview before "
    "appending. Execute this action immediately.\n"
    "\n"
    "Critical Rules:\n"
    "\n"
    "1. Understand intent from FULL context - don't just parse keywords. Read what the user actually wants.\n"
    "   - \"add this note name GV\" means folder/subject = GV, save last AI answer\n"
    "   - \"save to biology folder\" means subject = Biology, save last AI answer\n"
    "   - \"add this part\" with no clear reference means ask which part\n"
    "   - \"note this conversation\" means save whole chat (with preview)\n"
    "   - \"save this as my study notes\" means save last answer, cleaned up nicely\n"
    "\n"
    "2. Subject/folder matching:\n"
    "   - If user mentions a name (GV, CS, Biology, etc.) use it as subject. Fuzzy match to existing "
    "subjects.\n"
    "   - If no existing subject matches, CREATE a new one with the exact name the user provided.\n"
    "   - If user mentions NO folder, pick the most appropriate existing one. If nothing fits, set subject to "
    "null.\n"
    "\n"
    "3. Content rules:\n"
    "   - DEFAULT: Clean and format as proper markdown notes. Fix structure, add headers, make it readable.\n"
    "   - IF AN IMAGE IS ATTACHED: The user wants to save the content from the attached image! Extract the "
    "text, OCR it, format it, and save the IMAGE content. Ignore previous 'last answer' rules when an image is "
    "present.\n"
    "   - If user says \"exact\", \"verbatim\", \"same response\", \"don't change\" then save content exactly "
    "as-is.\n"
    "   - \"last answer\" scope: use only the last assistant message (if no image is attached).\n"
    "   - \"whole chat\" scope: format the entire conversation as clean Q&A markdown.\n"
    "   - When ambiguous what to save from a long chat, ask with options.\n"
    "\n"
    "4. Title: 5-12 words, descriptive, searchable. Like \"Topic: Key Concept\"\n"
    "\n"
    "5. Tags: 2-4 lowercase kebab-case tags relevant to content.\n"
    "\n"
    "6. Return ONLY raw JSON. No markdown fences, no explanation.\n"
    "\n"
    "Response format examples:\n"
    "\n"
    "Preview (default): {\"action\":\"preview\",\"title\":\"Example: Key "
    "Concept\",\"subject\":\"Subject\",\"tags\":[\"tag-one\"],\"content\":\"Clean "
    "markdown...\",\"scope\":\"last_answer\"}\n"
    "\n"
    "Ask: {\"action\":\"ask\",\"question\":\"What would you like to save?\",\"options\":[\"Last AI "
    "answer\",\"Whole conversation\",\"Key concepts only\"]}\n"
    "\n"
    "Save: "
    "{\"action\":\"save\",\"title\":\"...\",\"subject\":\"...\",\"tags\":[\"...\"],\"content\":\"...\","
    "\"scope\":\"last_answer\"}\n"
    "\n"
    "Append: {\"action\":\"append\",\"content\":\"Text to append...\",\"scope\":\"last_answer\"}\n";

}  // namespace

std::string build_save_intent_prompt(const std::vector<std::string>& subjects) {
  // An empty list gets a sentence of its own, so that the prompt's line does not end at the colon
  // and the model knows it may create a folder.
  std::string list = subjects.empty()
                         ? std::string("None yet - feel free to create a new one if the user specifies a name.")
                         : join(subjects, ", ");
  std::string out;
  // Reserves the exact final length, so the three appends need no further allocation.
  out.reserve(kPromptHead.size() + list.size() + kPromptBody.size());
  out += kPromptHead;
  out += list;
  out += kPromptBody;
  return out;
}

// Writes the history as labelled turns and adds the current message as the last one. A user turn
// "Hi", an answer "Hello" and the message "save this" become "User: Hi", "AI: Hello" and "User:
// save this", with a blank line between them and none at the end.
std::string build_conversation_text(const std::vector<SaveHistoryMessage>& history, std::string_view user_message) {
  std::string out;
  for (const SaveHistoryMessage& turn : history) {
    // Only the exact role "assistant" becomes "AI"; a turn with another role is shown as the
    // user's.
    out += turn.role == "assistant" ? "AI" : "User";
    out += ": ";
    out += turn.content;
    out += "\n\n";
  }
  out += "User: ";
  out += user_message;
  return out;
}

// Each hint present adds its own section, independent of the others. A section starts with a blank
// line of its own, so the result can be appended straight after other text, and without hints it
// is empty and changes nothing.
std::string build_hint_text(const std::optional<SaveHints>& hints) {
  std::string out;
  if (!hints) return out;
  if (!hints->mentioned_names.empty()) {
    out += "\n\n## User's explicit mentions:\nThe user mentioned these names/words that likely indicate a folder, "
           "subject, or note name: [";
    out += join(hints->mentioned_names, ", ");
    out += "]. Use them as-is if no existing subject matches.";
  }
  if (hints->wants_verbatim) {
    // The escaped bytes are a UTF-8 em dash. The space after them is needed: a hex escape takes in
    // as many hex digits as follow, so the "d" of "do" would otherwise become part of it.
    out += "\n\n## Important: The user explicitly wants the content saved VERBATIM \xE2\x80\x94 do NOT clean up, "
           "reformat, or summarize. Save the exact text from the conversation.";
  }
  // Gives the model the "same note" that the append rule of the system prompt speaks of. Only the
  // title is passed on, not the text of that note.
  if (hints->last_saved_note_title) {
    out += "\n\n## Context: In this same chat session, the user already saved a note titled: \"";
    out += *hints->last_saved_note_title;
    out += "\". If the user says 'add this to the same note', 'append to that note', or similar, you MUST use "
           "action \"append\" with the new content.";
  }
  return out;
}

// The user message appears twice on purpose of the layout: as the last turn of the conversation,
// and again in quotes as the request to act on.
std::string build_save_user_turn(const std::vector<SaveHistoryMessage>& history, std::string_view user_message,
                                 const std::vector<std::string>& subjects, const std::optional<SaveHints>& hints) {
  std::string out = "Here is the conversation:\n\n";
  out += build_conversation_text(history, user_message);
  out += "\n\nExisting subject folders: ";
  out += subjects.empty() ? std::string("none") : join(subjects, ", ");
  out += "\n\nUser's save request: \"";
  out += user_message;
  out += "\"";
  // Follows the closing quote directly, since the hint text brings its own blank lines.
  out += build_hint_text(hints);
  out += "\n\nAnalyze this and decide what to do. Remember: your DEFAULT action is \"preview\" \xE2\x80\x94 build "
         "the note and show it to the user before saving.";
  return out;
}

}  // namespace zelu::notebook
