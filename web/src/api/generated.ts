// Made by the build from the native command table (src/commands/page_types.cpp);
// never edited by hand: `scripts/tessaly build` writes it afresh, and the
// copy kept in the repository lets the front end be checked without a build.

// ---- the records, as the native side writes them (Name) and reads them (NameInput)

export interface AiApp {
  name: string;
  level: string;
  firstSeen: string;
  lastUsed: string | null;
  calls: number;
}

export interface ChatSummary {
  id: string;
  title: string;
  updatedAt: string;
}

export interface CloudAccount {
  uid: string;
  email: string | null;
  newDocuments: boolean;
  syncedAt: string | null;
}

export interface CloudMark {
  id: string;
  state: string;
}

export interface Contact {
  id: string;
  name: string;
  kind: string;
  role: string | null;
  category: string;
  organisation: string | null;
  phone: string | null;
  email: string | null;
  address: string | null;
  idNumber: string | null;
  edited: boolean;
  mentions: Mention[];
}

export interface ContactEditInput {
  name: string;
  role?: string | null;
  category: string;
  organisation?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  idNumber?: string | null;
}

export interface Document {
  id: string;
  title: string;
  fileName: string;
  mime: string | null;
  sizeBytes: number;
  area: string | null;
  docType: string | null;
  status: string;
  addedAt: string;
  textMethod: string | null;
  pageCount: number | null;
  folderId: string | null;
  folderName: string | null;
  filing: string | null;
  suggestedArea: string | null;
  suggestedFolder: string | null;
  suggestedNew: boolean;
  suggestionReason: string | null;
}

export interface Event {
  id: string;
  title: string;
  date: string;
  time: string | null;
  place: string | null;
  kind: string;
  documentId: string | null;
  notes: string | null;
}

export interface EventInput {
  id?: string;
  title: string;
  date: string;
  time?: string | null;
  place?: string | null;
  kind: string;
  documentId?: string | null;
  notes?: string | null;
}

export interface Fact {
  id: string;
  documentId: string;
  documentTitle: string;
  documentMime: string | null;
  label: string;
  value: string;
  page: number | null;
  status: string;
}

export interface Folder {
  id: string;
  area: string;
  name: string;
  documents: number;
}

export interface FoundInput {
  name: string;
  kind: string;
  role?: string | null;
  category: string;
  organisation?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  idNumber?: string | null;
  pages?: number[];
}

export interface Label {
  documentId: string;
  kind: string;
  note: string | null;
  relatedId: string | null;
  source: string;
  dismissed: boolean;
}

export interface LibraryStats {
  documents: number;
  facts: number;
  pendingFacts: number;
  toFile: number;
}

export interface ListenReply {
  port: number;
  nonce: string;
}

export interface Mention {
  documentId: string;
  title: string;
  pages: number[];
}

export interface NewFactInput {
  id?: string | null;
  label: string;
  value: string;
  page?: number | null;
}

export interface NewLabelInput {
  documentId: string;
  kind: string;
  note?: string | null;
  relatedId?: string | null;
}

export interface Opportunity {
  key: string;
  area: string;
  title: string;
  why: string;
  value: string | null;
  effort: string;
  deadline: string | null;
  deadlineDate: string | null;
  nextStep: string;
  fit: string;
  sources: Source[];
  status: string;
  scannedAt: string;
}

export interface OpportunityInput {
  key: string;
  area: string;
  title: string;
  why: string;
  value?: string | null;
  effort: string;
  deadline?: string | null;
  deadlineDate?: string | null;
  nextStep: string;
  fit: string;
  sources: SourceInput[];
  status?: string;
  scannedAt?: string;
}

export interface PageText {
  page: number;
  text: string;
}

export interface Paper {
  id: string;
  name: string;
  documentId: string | null;
}

export interface PaperInput {
  id?: string;
  name: string;
  documentId?: string | null;
}

export interface PlanItem {
  id: string;
  title: string;
  recordHash: string;
  fileHash: string;
  file: boolean;
}

export interface SearchHit {
  documentId: string;
  title: string;
  page: number;
  snippet: string;
}

export interface Source {
  title: string;
  url: string;
}

export interface SourceInput {
  title: string;
  url: string;
}

export interface SuggestionInput {
  area: string;
  folder: string;
  confidence: string;
  reason: string;
}

export interface SyncPlan {
  upload: PlanItem[];
  remove: string[];
}

export interface WebConfigInput {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
}

// ---- the commands

/** Each command: the arguments it reads and what it answers (unknown: JSON the command writes itself). */
export interface NativeCommands {
  add_event: { args: { event: EventInput }; result: string };
  choose_profile_value: { args: { key: string; factId: string }; result: null };
  claim_reminder: { args: { key: string }; result: boolean };
  cloud_account: { args: Record<string, never>; result: CloudAccount | null };
  cloud_apply: { args: { sealed: number[] }; result: unknown };
  cloud_check: { args: Record<string, never>; result: Uint8Array };
  cloud_connect: { args: { uid: string; email?: string | null }; result: null };
  cloud_disconnect: { args: Record<string, never>; result: null };
  cloud_failed: { args: { id: string; error: string }; result: null };
  cloud_file: { args: { id: string }; result: Uint8Array };
  cloud_forget_uploads: { args: Record<string, never>; result: null };
  cloud_import: { args: Uint8Array; result: Document | null };
  cloud_join: { args: { code: string; check: number[]; uid: string; email?: string | null }; result: null };
  cloud_keep: { args: { id: string; keep: boolean }; result: null };
  cloud_listen: { args: { config: WebConfigInput }; result: ListenReply };
  cloud_marks: { args: Record<string, never>; result: CloudMark[] };
  cloud_opens: { args: { check: number[] }; result: boolean };
  cloud_plan: { args: Record<string, never>; result: SyncPlan };
  cloud_record: { args: { id: string }; result: Uint8Array };
  cloud_removed: { args: { id: string }; result: null };
  cloud_set_new_documents: { args: { on: boolean }; result: null };
  cloud_stop_listening: { args: Record<string, never>; result: null };
  cloud_uploaded: { args: { id: string; recordHash: string; fileHash: string }; result: null };
  connect_app: { args: { app: string; on: boolean }; result: null };
  delete_chat: { args: { id: string }; result: null };
  document_bytes: { args: { id: string }; result: Uint8Array };
  document_pages: { args: { id: string }; result: PageText[] };
  done_event_keys: { args: Record<string, never>; result: string[] };
  edit_contact: { args: { id: string; contact: ContactEditInput }; result: null };
  event_papers: { args: { key: string }; result: Paper[] };
  export_all: { args: { path: string }; result: number };
  file_document: { args: { id: string; area: string; name: string }; result: string };
  flag_contact: { args: { id: string; flag: string }; result: null };
  get_chat: { args: { id: string }; result: string | null };
  get_profile: { args: Record<string, never>; result: [string, string] | null };
  get_secret: { args: { name: string }; result: string | null };
  import_files: { args: { paths: string[] }; result: unknown };
  library_locked: { args: Record<string, never>; result: boolean };
  library_stats: { args: Record<string, never>; result: LibraryStats };
  list_ai_apps: { args: Record<string, never>; result: AiApp[] };
  list_chats: { args: Record<string, never>; result: ChatSummary[] };
  list_contacts: { args: Record<string, never>; result: Contact[] };
  list_documents: { args: Record<string, never>; result: Document[] };
  list_events: { args: Record<string, never>; result: Event[] };
  list_facts: { args: { status: string }; result: Fact[] };
  list_folders: { args: Record<string, never>; result: Folder[] };
  list_labels: { args: Record<string, never>; result: Label[] };
  list_opportunities: { args: Record<string, never>; result: Opportunity[] };
  mac_memory_gb: { args: Record<string, never>; result: number };
  mcp_setup: { args: Record<string, never>; result: unknown };
  move_folder: { args: { id: string; area: string }; result: string };
  ocr_document: { args: { id: string }; result: string };
  ocr_image: { args: Uint8Array; result: string };
  ollama_installed: { args: Record<string, never>; result: boolean };
  open_document: { args: { id: string }; result: null };
  open_ollama: { args: Record<string, never>; result: null };
  owner_names: { args: Record<string, never>; result: string[] };
  profile_choices: { args: Record<string, never>; result: [string, string][] };
  read_docx: { args: { id: string }; result: string[] };
  read_sheets: { args: { id: string }; result: unknown };
  recover_library: { args: { code: string }; result: null };
  recovery_code: { args: Record<string, never>; result: string };
  refile_document: { args: { id: string; area: string; docType: string; suggestion: SuggestionInput }; result: null };
  remove_ai_app: { args: { name: string }; result: null };
  remove_document: { args: { id: string }; result: null };
  remove_event: { args: { id: string }; result: null };
  remove_label: { args: { documentId: string; kind: string }; result: null };
  remove_secret: { args: { name: string }; result: null };
  rename_document: { args: { id: string; title: string }; result: null };
  rename_folder: { args: { id: string; name: string }; result: null };
  replace_auto_labels: { args: { kinds: string[]; labels: NewLabelInput[]; documentId?: string | null }; result: null };
  reset_label_checks: { args: { kinds: string[] }; result: null };
  save_calendar_file: { args: { path: string; content: string }; result: null };
  save_chat: { args: { id: string; title: string; body: string }; result: null };
  save_contacts: { args: { documentId: string; found: FoundInput[] }; result: null };
  save_filing: { args: { id: string; title: string; area: string; docType: string; facts: NewFactInput[]; suggestion?: SuggestionInput | null }; result: null };
  save_opportunities: { args: { found: OpportunityInput[] }; result: null };
  save_profile: { args: { json: string }; result: null };
  save_reading: { args: { id: string; pages: string[]; method: string }; result: unknown };
  save_zip: { args: { path: string; ids: string[] }; result: null };
  search: { args: { query: string; any?: boolean | null }; result: SearchHit[] };
  set_ai_app_level: { args: { name: string; level: string }; result: null };
  set_event_done: { args: { key: string; done: boolean }; result: null };
  set_event_papers: { args: { key: string; papers: PaperInput[] }; result: null };
  set_label: { args: { documentId: string; kind: string; note?: string | null }; result: null };
  set_opportunity_status: { args: { key: string; status: string }; result: null };
  set_secret: { args: { name: string; value: string }; result: null };
  settle_fact: { args: { id: string; status: string; value?: string | null }; result: null };
  unchecked_for_labels: { args: Record<string, never>; result: string[] };
  unscanned_for_contacts: { args: Record<string, never>; result: string[] };
}

/** The commands whose answer is raw bytes rather than JSON. */
export const RAW_RESULTS = ["cloud_check", "cloud_file", "cloud_record", "document_bytes"] as const;

// ---- texts and kinds both sides must spell alike

/** What cloud_apply answers for an edit it met before (a skipped outcome's reason). */
export const APPLIED_ALREADY = "This change was applied already.";

/** Failures that belong to a cloud blob itself: the same bytes get them again. */
export const BLOB_FAULT_TEXTS = [
  "This item is damaged.",
  "This item is damaged or was locked with another key.",
  "This file is damaged or was changed outside Tessaly.",
  "The file wasn't locked.",
  "Not a document id.",
  "Bad file name.",
] as const;

/** The methods a reading is saved with. */
export const READING_METHOD = {
  pdf: "pdf",
  pdfRecognised: "pdf-ocr",
  recognised: "ocr",
  docx: "docx",
  sheets: "sheets",
  text: "text",
} as const;

/** The kinds of file the library knows: extension, mime (empty: by extension only), how it is read. */
export const FILE_KINDS = [
  { extension: "pdf", mime: "application/pdf", reading: "pdf" },
  { extension: "png", mime: "image/png", reading: "image" },
  { extension: "jpg", mime: "image/jpeg", reading: "image" },
  { extension: "jpeg", mime: "image/jpeg", reading: "image" },
  { extension: "heic", mime: "image/heic", reading: "image" },
  { extension: "webp", mime: "image/webp", reading: "image" },
  { extension: "heif", mime: "image/heif", reading: "image" },
  { extension: "avif", mime: "image/avif", reading: "image" },
  { extension: "tif", mime: "image/tiff", reading: "image" },
  { extension: "tiff", mime: "image/tiff", reading: "image" },
  { extension: "gif", mime: "image/gif", reading: "image" },
  { extension: "bmp", mime: "image/bmp", reading: "image" },
  { extension: "docx", mime: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", reading: "docx" },
  { extension: "xlsx", mime: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", reading: "sheets" },
  { extension: "xls", mime: "application/vnd.ms-excel", reading: "sheets" },
  { extension: "ods", mime: "application/vnd.oasis.opendocument.spreadsheet", reading: "sheets" },
  { extension: "xlsb", mime: "", reading: "sheets" },
  { extension: "md", mime: "text/markdown", reading: "text" },
  { extension: "txt", mime: "text/plain", reading: "text" },
  { extension: "eml", mime: "message/rfc822", reading: "text" },
  { extension: "csv", mime: "text/csv", reading: "text" },
  { extension: "json", mime: "application/json", reading: "text" },
  { extension: "xml", mime: "application/xml", reading: "text" },
  { extension: "text", mime: "", reading: "text" },
  { extension: "markdown", mime: "", reading: "text" },
  { extension: "tsv", mime: "", reading: "text" },
  { extension: "log", mime: "", reading: "text" },
  { extension: "ics", mime: "", reading: "text" },
  { extension: "vcf", mime: "", reading: "text" },
] as const;
