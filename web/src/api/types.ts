// The records the native side sends and takes, keyed exactly as it writes
// and reads them. Optional members of argument records may be left out;
// records that come back always carry every key, null where absent.

export type DocumentStatus = "new" | "read" | "filed";
export type Filing = "suggested" | "auto" | "confirmed";

export interface Document {
  id: string;
  title: string;
  fileName: string;
  mime: string | null;
  sizeBytes: number;
  area: string | null;
  docType: string | null;
  status: DocumentStatus | string;
  addedAt: string;
  textMethod: string | null;
  pageCount: number | null;
  folderId: string | null;
  folderName: string | null;
  filing: Filing | null;
  suggestedArea: string | null;
  suggestedFolder: string | null;
  suggestedNew: boolean;
  suggestionReason: string | null;
}

export interface ImportResult {
  added: Document[];
  duplicates: string[];
  /** [file name, message] */
  failed: [string, string][];
}

export interface LibraryStats {
  documents: number;
  facts: number;
  pendingFacts: number;
  toFile: number;
}

export interface PageText {
  page: number;
  text: string;
}

export interface SearchHit {
  documentId: string;
  title: string;
  page: number;
  /** Matched words between "[[" and "]]"; cuts shown as " … ". */
  snippet: string;
}

export interface Folder {
  id: string;
  area: string;
  name: string;
  documents: number;
}

export interface Suggestion {
  area: string;
  folder: string;
  /** Only "high" files a document by itself. */
  confidence: string;
  reason: string;
}

export type FactStatus = "pending" | "approved" | "rejected";

export interface NewFact {
  id?: string | null;
  label: string;
  value: string;
  page?: number | null;
}

export interface Fact {
  id: string;
  documentId: string;
  documentTitle: string;
  documentMime: string | null;
  label: string;
  value: string;
  page: number | null;
  status: FactStatus | string;
}

export const LABEL_KINDS = ["expired", "ended", "duplicate", "incomplete", "not_useful", "review", "unsigned"] as const;
export type LabelKind = (typeof LABEL_KINDS)[number];

export interface Label {
  documentId: string;
  kind: LabelKind | string;
  note: string | null;
  relatedId: string | null;
  source: "auto" | "user" | string;
  dismissed: boolean;
}

export interface NewLabel {
  documentId: string;
  kind: LabelKind;
  note?: string | null;
  relatedId?: string | null;
}

export interface Sheet {
  name: string;
  rows: string[][];
  /** More than 2000 rows: only the first 2000 came. */
  cut: boolean;
}

export interface Event {
  id?: string;
  title: string;
  /** YYYY-MM-DD */
  date: string;
  /** HH:MM */
  time?: string | null;
  place?: string | null;
  kind: string;
  documentId?: string | null;
  notes?: string | null;
}

/** An event as listed: every key present. */
export interface StoredEvent {
  id: string;
  title: string;
  date: string;
  time: string | null;
  place: string | null;
  kind: string;
  documentId: string | null;
  notes: string | null;
}

export interface Paper {
  id?: string;
  name: string;
  documentId?: string | null;
}

export interface StoredPaper {
  id: string;
  name: string;
  documentId: string | null;
}

export interface Source {
  url: string;
  title: string;
}

export type OpportunityStatus = "new" | "kept" | "done" | "dismissed";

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
  status: OpportunityStatus | string;
  scannedAt: string;
}

export interface ChatSummary {
  id: string;
  title: string;
  updatedAt: string;
}

export interface Found {
  name: string;
  kind: string;
  role?: string | null;
  category: string;
  organisation?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  idNumber?: string | null;
  pages: number[];
}

export interface Mention {
  documentId: string;
  title: string;
  pages: number[];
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

export const CONTACT_CATEGORIES = ["home", "work", "government", "health", "money", "legal", "other"] as const;

export interface ContactEdit {
  name: string;
  role?: string | null;
  category: string;
  organisation?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  idNumber?: string | null;
}

export type ContactFlag = "hidden" | "me";

export type AccessLevel = "off" | "facts" | "search";

export interface AiApp {
  name: string;
  level: AccessLevel | string;
  firstSeen: string;
  lastUsed: string | null;
  calls: number;
}

export interface McpSetup {
  claudeDesktop: boolean;
  cursor: boolean;
  server: string | null;
  /** Why the library's socket is not serving ("MCP socket: …"), else null. */
  bridge: string | null;
}

export type McpClient = "claude-desktop" | "cursor";

export interface CloudAccount {
  uid: string;
  email: string | null;
  newDocuments: boolean;
  syncedAt: string | null;
}

export interface PlanItem {
  id: string;
  title: string;
  recordHash: string;
  fileHash: string;
  file: boolean;
}

export interface SyncPlan {
  upload: PlanItem[];
  remove: string[];
}

export interface CloudMark {
  id: string;
  state: "local" | "failed" | "cloud" | "pending" | string;
}

export type ApplyOutcome =
  | { kind: "done" }
  | { kind: "reread"; id: string }
  | { kind: "import"; id: string; fileName: string }
  | { kind: "skipped"; reason: string };

export interface WebConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
}

export interface ListenReply {
  port: number;
  nonce: string;
}

/** [profile JSON text, built at] */
export type StoredProfile = [string, string];
/** [key, factId] */
export type ProfileChoice = [string, string];
