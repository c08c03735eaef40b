// The one typed client of the native side: every command by name, with the
// arguments it decodes and the result it answers. Screens call the methods
// of `api`; no other module spells a command name.
import { BOUNDS, fitTo } from "./bounds";
import { asBytes, invoke } from "./channel";
import {
  fitChats,
  fitContacts,
  fitDocuments,
  fitEvents,
  fitFacts,
  fitFolders,
  fitHits,
  fitLabels,
  fitNames,
  fitOpportunities,
  fitPapers,
} from "./fit";
import { RAW_RESULTS, type NativeCommands } from "./generated";
import type {
  AccessLevel,
  AiApp,
  ApplyOutcome,
  ChatSummary,
  CloudAccount,
  CloudMark,
  Contact,
  ContactEdit,
  ContactFlag,
  Document,
  Event,
  Fact,
  Folder,
  Found,
  ImportResult,
  Label,
  LibraryStats,
  ListenReply,
  McpClient,
  McpSetup,
  NewFact,
  NewLabel,
  Opportunity,
  PageText,
  Paper,
  ProfileChoice,
  SearchHit,
  Sheet,
  StoredEvent,
  StoredPaper,
  StoredProfile,
  Suggestion,
  SyncPlan,
  WebConfig,
} from "./types";

type NoArgs = Record<string, never>;
type Raw = Uint8Array;

/**
 * What the page knows of a command beyond the native table's own
 * description (./generated.ts): the answer of a command that writes its JSON
 * itself, and texts narrowed to the values the page sends. Each entry must
 * name a command and fit what the table says it takes (checked below), so
 * a renamed key still fails the type check.
 */
interface Refinements {
  import_files: { result: ImportResult };
  save_reading: { result: null };
  read_sheets: { result: Sheet[] };
  flag_contact: { args: { id: string; flag: ContactFlag } };
  set_ai_app_level: { args: { name: string; level: AccessLevel } };
  mcp_setup: { result: McpSetup };
  connect_app: { args: { app: McpClient; on: boolean } };
  save_opportunities: { args: { found: Opportunity[] } };
  replace_auto_labels: { args: { kinds: string[]; labels: NewLabel[]; documentId?: string | null } };
  cloud_apply: { result: ApplyOutcome };
}

/** An entry of Refinements: the same argument keys, each fitting, and a result only where the table has none. */
type Refining<C extends { args: unknown; result: unknown }> = {
  args?: C["args"] extends Raw ? Raw : { [K in keyof C["args"]]: C["args"][K] };
  result?: unknown extends C["result"] ? unknown : C["result"];
};
type SameKeys<A, B> = [Exclude<keyof A, keyof B>, Exclude<keyof B, keyof A>] extends [never, never] ? true : false;
type Checked<R extends { [K in keyof R]: K extends keyof NativeCommands ? Refining<NativeCommands[K]> : never }> = {
  [K in keyof R]: R[K] extends { args: infer A }
    ? K extends keyof NativeCommands
      ? SameKeys<A, NativeCommands[K]["args"]>
      : false
    : true;
}[keyof R];
const refinementsFit: false extends Checked<Refinements> ? false : true = true;
void refinementsFit;

/** Each command: the arguments object it reads and what it answers. */
export type CommandMap = {
  [K in keyof NativeCommands]: K extends keyof Refinements
    ? Omit<NativeCommands[K], keyof Refinements[K]> & Refinements[K]
    : NativeCommands[K];
};

export type CommandName = keyof CommandMap;
export type ArgsOf<K extends CommandName> = CommandMap[K]["args"];
export type ResultOf<K extends CommandName> = CommandMap[K]["result"];

const RAW_RESULT_SET: ReadonlySet<CommandName> = new Set(RAW_RESULTS);

/**
 * One call by name. Raw results arrive as bytes; a raw body (Uint8Array) is
 * sent as the call's body, never as JSON.
 */
export async function call<K extends CommandName>(
  name: K,
  args: ArgsOf<K>,
  headers?: Record<string, string>,
): Promise<ResultOf<K>> {
  const answer = await invoke(name, args, headers ? { headers } : undefined);
  return (RAW_RESULT_SET.has(name) ? asBytes(answer) : answer) as ResultOf<K>;
}

const none = {} as NoArgs;
const byteList = (bytes: Uint8Array | number[]): number[] => Array.from(bytes);

/**
 * The native side's commands as methods, for the screens. The lists arrive
 * with every text cut to its bound (./fit.ts).
 */
export const api = {
  // library and keys
  recoveryCode: () => call("recovery_code", none),
  libraryLocked: () => call("library_locked", none),
  recoverLibrary: (code: string) => call("recover_library", { code }),
  getSecret: (name: string) => call("get_secret", { name }),
  setSecret: (name: string, value: string) => call("set_secret", { name, value }),
  removeSecret: (name: string) => call("remove_secret", { name }),

  // documents
  importFiles: (paths: string[]) => call("import_files", { paths }),
  listDocuments: () => call("list_documents", none).then(fitDocuments),
  libraryStats: () => call("library_stats", none),
  removeDocument: (id: string) => call("remove_document", { id }),
  documentBytes: (id: string) => call("document_bytes", { id }),
  renameDocument: (id: string, title: string) => call("rename_document", { id, title }),
  saveReading: (id: string, pages: string[], method: string) => call("save_reading", { id, pages, method }),
  documentPages: (id: string) => call("document_pages", { id }),
  search: (query: string, any = false) => call("search", { query, any }).then(fitHits),
  listFolders: () => call("list_folders", none).then(fitFolders),
  fileDocument: (id: string, area: string, name: string) => call("file_document", { id, area, name }),
  renameFolder: (id: string, name: string) => call("rename_folder", { id, name }),
  moveFolder: (id: string, area: string) => call("move_folder", { id, area }),
  refileDocument: (id: string, area: string, docType: string, suggestion: Suggestion) =>
    call("refile_document", { id, area, docType, suggestion }),
  saveFiling: (filing: ArgsOf<"save_filing">) => call("save_filing", filing),
  listFacts: (status: string) => call("list_facts", { status }).then(fitFacts),
  settleFact: (id: string, status: string, value?: string | null) =>
    call("settle_fact", value == null ? { id, status } : { id, status, value }),
  listLabels: () => call("list_labels", none).then(fitLabels),
  setLabel: (documentId: string, kind: string, note?: string | null) =>
    call("set_label", note == null ? { documentId, kind } : { documentId, kind, note }),
  removeLabel: (documentId: string, kind: string) => call("remove_label", { documentId, kind }),
  replaceAutoLabels: (kinds: string[], labels: NewLabel[], documentId?: string | null) =>
    call("replace_auto_labels", documentId == null ? { kinds, labels } : { kinds, labels, documentId }),
  resetLabelChecks: (kinds: string[]) => call("reset_label_checks", { kinds }),
  uncheckedForLabels: () => call("unchecked_for_labels", none),
  openDocument: (id: string) => call("open_document", { id }),
  exportAll: (path: string) => call("export_all", { path }),
  saveZip: (path: string, ids: string[]) => call("save_zip", { path, ids }),

  // readers
  readDocx: (id: string) => call("read_docx", { id }),
  readSheets: (id: string) => call("read_sheets", { id }),
  ocrDocument: (id: string) => call("ocr_document", { id }),
  ocrImage: (image: Uint8Array) => call("ocr_image", image),

  // people and planning
  listEvents: () => call("list_events", none).then(fitEvents),
  addEvent: (event: Event) => call("add_event", { event }),
  removeEvent: (id: string) => call("remove_event", { id }),
  eventPapers: (key: string) => call("event_papers", { key }).then(fitPapers),
  setEventPapers: (key: string, papers: Paper[]) => call("set_event_papers", { key, papers }),
  setEventDone: (key: string, done: boolean) => call("set_event_done", { key, done }),
  doneEventKeys: () => call("done_event_keys", none),
  claimReminder: (key: string) => call("claim_reminder", { key }),
  saveCalendarFile: (path: string, content: string) => call("save_calendar_file", { path, content }),
  listOpportunities: () => call("list_opportunities", none).then(fitOpportunities),
  saveOpportunities: (found: Opportunity[]) => call("save_opportunities", { found }),
  setOpportunityStatus: (key: string, status: string) => call("set_opportunity_status", { key, status }),
  listChats: () => call("list_chats", none).then(fitChats),
  getChat: (id: string) => call("get_chat", { id }),
  saveChat: (id: string, title: string, body: string) => call("save_chat", { id, title, body }),
  deleteChat: (id: string) => call("delete_chat", { id }),
  saveContacts: (documentId: string, found: Found[]) => call("save_contacts", { documentId, found }),
  listContacts: () => call("list_contacts", none).then(fitContacts),
  editContact: (id: string, contact: ContactEdit) => call("edit_contact", { id, contact }),
  flagContact: (id: string, flag: ContactFlag) => call("flag_contact", { id, flag }),
  ownerNames: () => call("owner_names", none).then(fitNames),
  unscannedForContacts: () => call("unscanned_for_contacts", none),
  getProfile: () => call("get_profile", none),
  saveProfile: (json: string) => call("save_profile", { json }),
  profileChoices: () => call("profile_choices", none),
  chooseProfileValue: (key: string, factId: string) => call("choose_profile_value", { key, factId }),

  // AI connections and the local model server
  listAiApps: () => call("list_ai_apps", none),
  setAiAppLevel: (name: string, level: AccessLevel) => call("set_ai_app_level", { name, level }),
  removeAiApp: (name: string) => call("remove_ai_app", { name }),
  mcpSetup: () => call("mcp_setup", none),
  connectApp: (app: McpClient, on: boolean) => call("connect_app", { app, on }),
  memoryGb: () => call("mac_memory_gb", none),
  ollamaInstalled: () => call("ollama_installed", none),
  openOllama: () => call("open_ollama", none),

  // cloud
  cloudAccount: () => call("cloud_account", none),
  cloudConnect: (uid: string, email?: string | null) => call("cloud_connect", email == null ? { uid } : { uid, email }),
  cloudDisconnect: () => call("cloud_disconnect", none),
  cloudForgetUploads: () => call("cloud_forget_uploads", none),
  cloudSetNewDocuments: (on: boolean) => call("cloud_set_new_documents", { on }),
  cloudKeep: (id: string, keep: boolean) => call("cloud_keep", { id, keep }),
  cloudPlan: () => call("cloud_plan", none),
  cloudRecord: (id: string) => call("cloud_record", { id }),
  cloudFile: (id: string) => call("cloud_file", { id }),
  cloudUploaded: (id: string, recordHash: string, fileHash: string) =>
    call("cloud_uploaded", { id, recordHash, fileHash }),
  cloudRemoved: (id: string) => call("cloud_removed", { id }),
  /** A failure's text past the library's bound is kept cut to it. */
  cloudFailed: (id: string, error: string) => call("cloud_failed", { id, error: fitTo(error, BOUNDS.syncError) }),
  cloudMarks: () => call("cloud_marks", none),
  cloudCheck: () => call("cloud_check", none),
  cloudOpens: (check: Uint8Array | number[]) => call("cloud_opens", { check: byteList(check) }),
  cloudJoin: (code: string, check: Uint8Array | number[], uid: string, email?: string | null) =>
    call(
      "cloud_join",
      email == null ? { code, check: byteList(check), uid } : { code, check: byteList(check), uid, email },
    ),
  cloudApply: (sealed: Uint8Array | number[]) => call("cloud_apply", { sealed: byteList(sealed) }),
  /** The sealed file as the body; its file name travels as hexadecimal UTF-8. */
  cloudImport: (sealed: Uint8Array, id: string, fileName: string) =>
    call("cloud_import", sealed, { "x-tessaly-id": id, "x-tessaly-name": hexOfText(fileName) }),
  cloudListen: (config: WebConfig) => call("cloud_listen", { config }),
  cloudStopListening: () => call("cloud_stop_listening", none),
};

export function hexOfText(text: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) out += byte.toString(16).padStart(2, "0");
  return out;
}

/** The gateway key's secret name. */
export const GATEWAY_SECRET = "openrouter";
