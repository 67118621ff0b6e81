import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, subscribe } from "../native";
import type { Provider } from "../components/chatTypes";
import { ChatList } from "./chats/ChatList";
import { useCoalescedLoader } from "./useCoalescedLoader";
import { DeleteConfirmDialog } from "./Dialog";
import { NoteEditor, type NoteEditorHandle } from "./editor/NoteEditor";
import { serializeNoteHtml } from "./editor/noteHtml";
import { SuggestTitleButton } from "./editor/SuggestTitleButton";
import { NoteDetail } from "./detail/NoteDetail";
import { relatedNotesOf } from "./detail/relatedNotes";
import { LibrarySidebar } from "./library/LibrarySidebar";
import { DeleteSubjectDialog, RenameSubjectDialog } from "./library/SubjectDialogs";
import { libraryCounts, subjectsOf } from "./library/subjects";
import { NotebookToast, TOAST_EXIT_MS, TOAST_MS, undoAllowed, type NotebookToastState } from "./NotebookToast";
import { MoveCopyDialog, moveCopyTargetSubject } from "./notes/MoveCopyDialog";
import { NoteList } from "./notes/NoteList";
import { visibleNotes } from "./notes/visibleNotes";
import type { ProviderOption } from "../components/chatTypes";
import { ConversationPane } from "./conversation/ConversationPane";
import type { ConversationPaneApi } from "./slots";
import { isSubjectSelection, type ChatSession, type LibrarySelection, type Note } from "./types";
import "./NotebookView.css";

export interface NotebookViewProps {
  onSettings: () => void;
  onContinueChat: (session: ChatSession, messages: unknown[]) => void;
  notes: Note[];
  loadNotes: () => Promise<void>;
  selectedNoteId: string | null;
  onSelectNote: (id: string | null) => void;
  provider: Provider;
  onProviderChange: (provider: Provider) => void;
  apiKey: string;
  openrouterModel: string;
  geminiModel: string;
  providerOptions: ProviderOption[];
}

// The note whose title and content are in the detail, and a counter that
// changes each time they are taken from the stored record.
interface Taken {
  id: string;
  key: number;
}

export function newNoteRecord(): Note {
  return {
    id: "",
    type: "text",
    screenshot: null,
    text: "<p><br></p>",
    question: null,
    subject: null,
    source_app: "Zelu",
    created_at: 0,
    starred: false,
    title: "Untitled Note",
    tags: "[]",
    format: "html",
    answer: null,
    related_notes: "[]",
  };
}

function FullViewIcon({ open }: { open: boolean }) {
  // Four outward corners to open, four inward corners to close.
  const d = open
    ? "M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4"
    : "M6 2v4H2M14 6h-4V2M10 14v-4h4M2 10h4v4";
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d={d} />
    </svg>
  );
}

export function NotebookView(props: NotebookViewProps) {
  const { notes, selectedNoteId, onSelectNote, loadNotes } = props;
  const [library, setLibrary] = useState<LibrarySelection>("all");
  const [activeNote, setActiveNoteState] = useState<Note | null>(null);
  const [titleText, setTitleText] = useState("");
  const [bodyHtml, setBodyHtml] = useState("");
  const [taken, setTaken] = useState<Taken | null>(null);
  const [incoming, setIncoming] = useState<{ id: string; text: string; key: number } | null>(null);
  const incomingCount = useRef(0);
  const [sessions, setSessions] = useState<ChatSession[]>([]);
  const [openSessionId, setOpenSessionId] = useState<string | null>(null);
  const [fullView, setFullView] = useState(false);
  const [toast, setToast] = useState<NotebookToastState | null>(null);
  const [toastLeaving, setToastLeaving] = useState(false);
  const [subjectMenuFor, setSubjectMenuFor] = useState<string | null>(null);
  const [subjectToRename, setSubjectToRename] = useState<string | null>(null);
  const [subjectToDelete, setSubjectToDelete] = useState<string | null>(null);
  const [searchText, setSearchText] = useState("");
  const [pendingDelete, setPendingDelete] = useState<{ id: string; type: "note" | "session" } | null>(null);
  const [moveCopyRequest, setMoveCopyRequest] = useState<{ noteId: string; mode: "move" | "copy" } | null>(null);
  const [moveCopyTarget, setMoveCopyTarget] = useState("");

  // Latest values for handlers that outlive a render.
  const live = useRef({ selectedNoteId, activeNote, titleText, bodyHtml, taken, library, openSessionId, toast, onSelectNote, loadNotes });
  Object.assign(live.current, { selectedNoteId, titleText, bodyHtml, taken, library, openSessionId, toast, onSelectNote, loadNotes });
  live.current.activeNote = activeNote;
  const mounted = useRef(true);
  const editorHandle = useRef<NoteEditorHandle | null>(null);
  const conversationApi = useRef<ConversationPaneApi | null>(null);
  const takeCount = useRef(0);
  const fetchSeq = useRef(0);

  // activeNote is also written to the mirror at once, so that a result
  // arriving before the next render compares against the newest record.
  const setActiveNote = useCallback((next: Note | null | ((cur: Note | null) => Note | null)) => {
    const value = typeof next === "function" ? next(live.current.activeNote) : next;
    live.current.activeNote = value;
    setActiveNoteState(value);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // --- the selected note's full record -----------------------------------

  // The selected note no longer exists: close the detail rather than keep an
  // editor whose changes nobody can store.
  const noteGone = useCallback((id: string) => {
    if (live.current.selectedNoteId === id) live.current.onSelectNote(null);
  }, []);

  const fetchActive = useCallback(
    async (id: string, reason: "select" | "reload") => {
      const seq = ++fetchSeq.current;
      let note: Note | null;
      try {
        note = await invoke<Note | null>("get_note", { id });
      } catch (err) {
        console.error(reason === "select" ? "Failed to fetch full note details:" : "Failed to reload active note on event:", err);
        return;
      }
      // An answer for an earlier selection, or overtaken by a newer request, is dropped.
      if (!mounted.current || seq !== fetchSeq.current || live.current.selectedNoteId !== id) return;
      if (note === null) {
        noteGone(id);
        return;
      }
      if (reason === "reload") {
        const held = live.current.activeNote;
        if (held && held.id === id && held.text === note.text && held.title === note.title) return;
        // The editor stays mounted: it takes the changed text in itself
        // (after a running AI request, keeping unsaved typing).
        if (live.current.taken?.id === id) {
          if (!held || held.title !== note.title) setTitleText(note.title ?? "");
          if (!held || held.text !== note.text) setIncoming({ id, text: note.text ?? "", key: ++incomingCount.current });
        }
      }
      setActiveNote(note);
    },
    [noteGone, setActiveNote],
  );

  useEffect(() => {
    if (selectedNoteId === null) {
      fetchSeq.current++;
      setActiveNote(null);
      return;
    }
    void fetchActive(selectedNoteId, "select");
  }, [selectedNoteId, fetchActive, setActiveNote]);

  // Taking the note into the detail.
  useEffect(() => {
    if (selectedNoteId === null) {
      setTitleText("");
      setBodyHtml("");
      setTaken(null);
      return;
    }
    if (activeNote && activeNote.id === selectedNoteId && taken?.id !== activeNote.id) {
      setTitleText(activeNote.title ?? "");
      setBodyHtml(activeNote.text ?? "");
      setTaken({ id: activeNote.id, key: ++takeCount.current });
    }
  }, [selectedNoteId, activeNote, taken]);

  const activeLoader = useCoalescedLoader(async () => {
    const id = live.current.selectedNoteId;
    if (id !== null) await fetchActive(id, "reload");
  });

  // --- sessions -------------------------------------------------------------

  // Reloads never overlap, so an older list cannot land after a newer one.
  const sessionsLoader = useCoalescedLoader(async () => {
    try {
      const list = await invoke<ChatSession[]>("get_chat_sessions");
      if (mounted.current) setSessions(Array.isArray(list) ? list : []);
    } catch (err) {
      console.error("Failed to load notebook data", err);
    }
  });
  const reloadSessions = sessionsLoader.load;

  // --- start ------------------------------------------------------------------

  useEffect(() => {
    void reloadSessions();
    void live.current.loadNotes();
    const onScroll = () => {
      if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
    };
    window.addEventListener("scroll", onScroll);
    const drops = [subscribe("reload-notes", () => activeLoader.request()), subscribe("reload-chats", () => sessionsLoader.request())];
    return () => {
      window.removeEventListener("scroll", onScroll);
      drops.forEach((d) => d());
    };
  }, [reloadSessions, sessionsLoader, activeLoader]);

  // Full View hides the sidebar and the list: the focus leaves them for the
  // detail, so that no key reaches a card nobody can see (Backspace would ask
  // to delete it, F2 would rename it unseen), and they cannot be tabbed into.
  const detail = useRef<HTMLElement>(null);
  useEffect(() => {
    const d = detail.current;
    if (fullView && d && !d.contains(document.activeElement)) d.focus({ preventScroll: true });
  }, [fullView]);
  const hiddenByFullView = fullView ? ({ inert: "" } as Record<string, string>) : {};

  // Escape leaves Full View before any element sees the key.
  useEffect(() => {
    if (!fullView) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setFullView(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [fullView]);

  // --- saving and the toast -------------------------------------------------

  // Stores the title and a content already in the stored form (the
  // editor's) into the note they were taken from (never into a note
  // selected since).
  const storeCurrentText = useCallback(
    async (title: string | undefined, text: string, failureText = "Failed to update note"): Promise<boolean> => {
      const l = live.current;
      const id = l.taken?.id;
      if (!id) return false;
      const t = title ?? l.titleText;
      try {
        await invoke("update_note_content", { id, title: t, text });
        setActiveNote((a) => (a && a.id === id ? { ...a, title: t, text } : a));
        return true;
      } catch (err) {
        console.error(failureText, err);
        return false;
      }
    },
    [setActiveNote],
  );

  // The same with the detail's HTML, or `html`, as the content.
  const saveCurrentNote = useCallback(
    (title?: string, html?: string, failureText?: string): Promise<boolean> => {
      if (!live.current.taken) return Promise.resolve(false);
      return storeCurrentText(title, serializeNoteHtml(html ?? live.current.bodyHtml), failureText);
    },
    [storeCurrentText],
  );

  // Writes a title with the note's stored text (for a note not in the detail).
  const storeTitle = useCallback(
    async (id: string, title: string, failure: string) => {
      try {
        const stored = await invoke<Note | null>("get_note", { id });
        if (stored === null) return;
        await invoke("update_note_content", { id, title, text: stored.text ?? "" });
        const l = live.current;
        if (l.taken?.id === id) {
          setTitleText(title);
          setActiveNote((a) => (a && a.id === id ? { ...a, title } : a));
        }
      } catch (err) {
        console.error(failure, err);
      }
    },
    [setActiveNote],
  );

  const toastCount = useRef(0);
  const raiseToast = useCallback((message: string, undoContent: string | null) => {
    setToast({ message, undoContent, noteId: live.current.taken?.id ?? null, key: ++toastCount.current });
  }, []);

  useEffect(() => {
    if (!toast) return;
    setToastLeaving(false);
    const exit = setTimeout(() => setToastLeaving(true), TOAST_MS);
    const remove = setTimeout(() => setToast((cur) => (cur && cur.key === toast.key ? null : cur)), TOAST_MS + TOAST_EXIT_MS);
    return () => {
      clearTimeout(exit);
      clearTimeout(remove);
    };
  }, [toast]);

  const undo = useCallback(async () => {
    const l = live.current;
    const t = l.toast;
    if (!t || !t.undoContent || !undoAllowed(t, l.selectedNoteId, l.taken?.id ?? null)) return;
    const content = t.undoContent;
    editorHandle.current?.setContent(content);
    setBodyHtml(content);
    try {
      await invoke("update_note_content", { id: t.noteId, title: l.titleText, text: serializeNoteHtml(content) });
      await live.current.loadNotes();
      setToast((cur) => (cur && cur.key === t.key ? null : cur));
    } catch (err) {
      console.error("Undo failed:", err);
    }
  }, []);

  // --- library ------------------------------------------------------------------

  const choose = useCallback((sel: LibrarySelection) => {
    setLibrary(sel);
    live.current.onSelectNote(null);
  }, []);

  const renameSubject = async (oldName: string, text: string) => {
    setSubjectToRename(null);
    const newName = text.trim();
    if (newName === "" || newName === oldName) return;
    try {
      await invoke("rename_subject", { oldName, newName });
      if (isSubjectSelection(live.current.library, oldName)) setLibrary({ subject: newName });
    } catch (err) {
      console.error("Failed to rename subject", err);
    }
  };

  const deleteSubject = async (name: string, deleteNotes: boolean) => {
    setSubjectToDelete(null);
    try {
      await invoke("delete_subject", { name, deleteNotes });
      if (isSubjectSelection(live.current.library, name)) {
        setLibrary("all");
        live.current.onSelectNote(null);
      }
    } catch (err) {
      console.error("Failed to delete subject", err);
    }
  };

  // --- note cards -------------------------------------------------------------

  const cardHandlers = useMemo(
    () => ({
      onClick: (note: Note) => live.current.onSelectNote(note.id),
      onEnter: () => setFullView(true),
      onDelete: (note: Note) => setPendingDelete({ id: note.id, type: "note" }),
      onToggleStar: async (note: Note) => {
        const starred = !note.starred;
        try {
          await invoke("toggle_star", { id: note.id, starred });
          setActiveNote((a) => (a && a.id === note.id ? { ...a, starred } : a));
        } catch {
          // the next reload shows the unchanged state
        }
      },
      onRename: (note: Note, title: string) => void storeTitle(note.id, title, "Failed to rename note"),
      onMove: (note: Note) => {
        setMoveCopyRequest({ noteId: note.id, mode: "move" });
        setMoveCopyTarget(note.subject ?? "");
      },
      onCopyTo: (note: Note) => {
        setMoveCopyRequest({ noteId: note.id, mode: "copy" });
        setMoveCopyTarget(note.subject ?? "");
      },
      onDuplicate: async (note: Note) => {
        try {
          const id = await invoke<string>("duplicate_note_to_subject", { id: note.id, targetSubject: note.subject ?? null });
          live.current.onSelectNote(id);
        } catch (err) {
          console.error("Failed to duplicate note", err);
        }
      },
    }),
    [setActiveNote, storeTitle],
  );

  const confirmMoveCopy = async () => {
    const req = moveCopyRequest;
    if (!req) return;
    const target = moveCopyTargetSubject(moveCopyTarget);
    try {
      if (req.mode === "move") {
        const note = await invoke<Note | null>("get_note", { id: req.noteId });
        if (note) {
          await invoke("update_note_metadata", { id: note.id, title: note.title, subject: target, tags: note.tags, format: note.format });
          setActiveNote((a) => (a && a.id === note.id ? { ...a, subject: target } : a));
        }
      } else {
        const id = await invoke<string>("duplicate_note_to_subject", { id: req.noteId, targetSubject: target });
        live.current.onSelectNote(id);
      }
    } catch (err) {
      console.error("Failed to move/copy note", err);
    }
    setMoveCopyRequest(null);
  };

  const confirmDelete = async () => {
    const item = pendingDelete;
    setPendingDelete(null);
    if (!item) return;
    try {
      if (item.type === "note") {
        await invoke("delete_note", { id: item.id });
        if (live.current.selectedNoteId === item.id) live.current.onSelectNote(null);
      } else {
        await invoke("delete_chat_session", { sessionId: item.id });
        setSessions((list) => list.filter((s) => s.id !== item.id));
        if (live.current.openSessionId === item.id) setOpenSessionId(null);
      }
    } catch {
      // the list shows the unchanged state after the next reload
    }
  };

  const newNote = useCallback(async () => {
    const note = newNoteRecord();
    try {
      const id = await invoke<string>("save_note", { note });
      setActiveNote({ ...note, id, created_at: Date.now() });
      live.current.onSelectNote(id);
    } catch (err) {
      console.error("Failed to create note:", err);
    }
  }, [setActiveNote]);

  // --- session cards --------------------------------------------------------------

  const sessionHandlers = useMemo(
    () => ({
      onClick: (s: ChatSession) => setOpenSessionId(s.id),
      onEnter: () => setFullView(true),
      onDelete: (s: ChatSession) => setPendingDelete({ id: s.id, type: "session" }),
      onOpen: (s: ChatSession) => conversationApi.current?.openSessionInPopup(s.id),
      onRename: async (s: ChatSession, title: string) => {
        try {
          await invoke("update_session_title", { sessionId: s.id, title });
          setSessions((list) => list.map((x) => (x.id === s.id ? { ...x, title } : x)));
        } catch (err) {
          console.error("Failed to rename session", err);
        }
      },
    }),
    [],
  );

  const newChat = useCallback(async () => {
    try {
      const session = await invoke<ChatSession>("create_chat_session", { title: "New Chat" });
      await reloadSessions();
      setOpenSessionId(session.id);
    } catch (err) {
      console.error("Failed to create chat", err);
    }
  }, [reloadSessions]);

  // --- derived -------------------------------------------------------------------

  const subjects = useMemo(() => subjectsOf(notes), [notes]);
  const counts = useMemo(() => libraryCounts(notes), [notes]);
  const visible = useMemo(() => visibleNotes(notes, library, searchText), [notes, library, searchText]);
  const related = useMemo(() => (activeNote ? relatedNotesOf(activeNote, notes) : []), [activeNote, notes]);
  const chatsMode = library === "chats";
  const ai = useMemo(
    () => ({ provider: props.provider, apiKey: props.apiKey, openrouterModel: props.openrouterModel, geminiModel: props.geminiModel }),
    [props.provider, props.apiKey, props.openrouterModel, props.geminiModel],
  );
  const registerConversationApi = useCallback((api: ConversationPaneApi | null) => {
    conversationApi.current = api;
  }, []);

  // The title line's input and save, bound to the note it was created for.
  const titleHandlers = (id: string) => ({
    onInput: (text: string) => {
      if (live.current.taken?.id === id) setTitleText(text);
    },
    onSave: (text: string) => {
      if (live.current.taken?.id === id) void saveCurrentNote(text);
      else void storeTitle(id, text, "Failed to update note");
    },
  });

  const editorFor = (note: Note) => {
    if (!taken || taken.id !== note.id) return null;
    const id = note.id;
    return (
      <NoteEditor
        key={id}
        note={note}
        bodyHtml={bodyHtml}
        loadKey={`${id}:${taken.key}`}
        incoming={incoming && incoming.id === id ? incoming : null}
        onChange={(html) => {
          if (live.current.taken?.id === id) setBodyHtml(html);
        }}
        save={(text, failureText) => (live.current.taken?.id === id ? storeCurrentText(undefined, text, failureText) : Promise.resolve(false))}
        raiseToast={raiseToast}
        handleRef={editorHandle}
        ai={ai}
      />
    );
  };

  return (
    <div className={fullView ? "nb full-view" : "nb"}>
      <LibrarySidebar
        selection={library}
        subjects={subjects}
        counts={counts}
        sessionCount={sessions.length}
        subjectMenuFor={subjectMenuFor}
        onChoose={choose}
        onSettings={props.onSettings}
        onSubjectMenu={setSubjectMenuFor}
        onRenameSubject={setSubjectToRename}
        onDeleteSubject={setSubjectToDelete}
        hidden={hiddenByFullView}
      />
      <section className="nl" {...hiddenByFullView}>
        {chatsMode ? (
          <ChatList sessions={sessions} openSessionId={openSessionId} onNewChat={() => void newChat()} {...sessionHandlers} />
        ) : (
          <NoteList
            notes={visible}
            selectedNoteId={selectedNoteId}
            searchText={searchText}
            onSearchChange={setSearchText}
            onNewNote={() => void newNote()}
            {...cardHandlers}
          />
        )}
      </section>
      <main ref={detail} tabIndex={-1} className={chatsMode ? "nd chats-mode" : "nd"}>
        {chatsMode ? (
          <ConversationPane
            sessions={sessions}
            selectedSessionId={openSessionId}
            onSelectSession={setOpenSessionId}
            reloadSessions={reloadSessions}
            provider={props.provider}
            onProviderChange={props.onProviderChange}
            apiKey={props.apiKey}
            geminiModel={props.geminiModel}
            openrouterModel={props.openrouterModel}
            providerOptions={props.providerOptions}
            notes={notes}
            onSelectNote={onSelectNote}
            onContinueChat={props.onContinueChat}
            registerApi={registerConversationApi}
          />
        ) : activeNote ? (
          <NoteDetail
            note={activeNote}
            titleText={taken?.id === activeNote.id ? titleText : activeNote.title ?? ""}
            onTitleInput={titleHandlers(activeNote.id).onInput}
            onTitleSave={titleHandlers(activeNote.id).onSave}
            titleTools={
              <SuggestTitleButton
                key={`suggest:${activeNote.id}`}
                getContent={() => editorHandle.current?.plainText() ?? ""}
                ai={ai}
                onTitleInput={titleHandlers(activeNote.id).onInput}
                onTitleSave={titleHandlers(activeNote.id).onSave}
              />
            }
            editor={editorFor(activeNote)}
            related={related}
            onSelectNote={onSelectNote}
          />
        ) : (
          <div className="nd-empty">Select a note to view</div>
        )}
        {toast && <NotebookToast key={toast.key} toast={toast} leaving={toastLeaving} canUndo={undoAllowed(toast, selectedNoteId, taken?.id ?? null)} onUndo={() => void undo()} />}
      </main>
      {!chatsMode && activeNote && (
        <button type="button" className="nd-fullview-btn" title={fullView ? "Exit Full View (Esc)" : "Full View"} aria-label={fullView ? "Exit Full View (Esc)" : "Full View"} onClick={() => setFullView((v) => !v)}>
          <FullViewIcon open={!fullView} />
        </button>
      )}
      {subjectToRename !== null && <RenameSubjectDialog name={subjectToRename} onCancel={() => setSubjectToRename(null)} onRename={(t) => void renameSubject(subjectToRename, t)} />}
      {subjectToDelete !== null && <DeleteSubjectDialog name={subjectToDelete} onCancel={() => setSubjectToDelete(null)} onDelete={(d) => void deleteSubject(subjectToDelete, d)} />}
      {pendingDelete && <DeleteConfirmDialog kind={pendingDelete.type} onCancel={() => setPendingDelete(null)} onDelete={() => void confirmDelete()} />}
      {moveCopyRequest && (
        <MoveCopyDialog
          mode={moveCopyRequest.mode}
          subjects={subjects}
          target={moveCopyTarget}
          onTargetChange={setMoveCopyTarget}
          onCancel={() => setMoveCopyRequest(null)}
          onConfirm={confirmMoveCopy}
        />
      )}
    </div>
  );
}
