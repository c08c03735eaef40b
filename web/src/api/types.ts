// The records the native side sends and takes, under the names the page
// gives them. Most are the native side's own (./generated.ts, made from the
// command table), so a key renamed there fails the type check here. Optional
// members of argument records may be left out; records that come back always
// carry every key, null where absent. ImportResult, Sheet and ApplyOutcome
// are written natively as text and spelled here by hand.
import type * as Native from "./generated";

/**
 * A native record with some of its members narrowed to the values the page
 * sends: each narrowed member must be one of the record's, and fit its type.
 */
export type Narrowed<R, N extends { [K in keyof N]: K extends keyof R ? R[K] : never }> = Omit<R, keyof N> & N;

export type DocumentStatus = "new" | "read" | "filed";
export type Filing = "suggested" | "auto" | "confirmed";

export type Document = Native.Document;

export interface ImportResult {
  added: Document[];
  duplicates: string[];
  /** [file name, message] */
  failed: [string, string][];
}

export type LibraryStats = Native.LibraryStats;

export type PageText = Native.PageText;

/** `snippet`: matched words between "[[" and "]]"; cuts shown as " … ". */
export type SearchHit = Native.SearchHit;

export type Folder = Native.Folder;

/** Only `confidence` "high" files a document by itself. */
export type Suggestion = Native.SuggestionInput;

export type FactStatus = "pending" | "approved" | "rejected";

export type NewFact = Native.NewFactInput;

export type Fact = Native.Fact;

export const LABEL_KINDS = ["expired", "ended", "duplicate", "incomplete", "not_useful", "review", "unsigned"] as const;
export type LabelKind = (typeof LABEL_KINDS)[number];

export type Label = Native.Label;

export type NewLabel = Narrowed<Native.NewLabelInput, { kind: LabelKind }>;

export interface Sheet {
  name: string;
  rows: string[][];
  /** More than 2000 rows: only the first 2000 came. */
  cut: boolean;
}

export type Event = Native.EventInput;

/** An event as listed: every key present. */
export type StoredEvent = Native.Event;

export type Paper = Native.PaperInput;

export type StoredPaper = Native.Paper;

export type Source = Native.Source;

export type OpportunityStatus = "new" | "kept" | "done" | "dismissed";

export type Opportunity = Native.Opportunity;

export type ChatSummary = Native.ChatSummary;

export type Found = Native.FoundInput;

export type Mention = Native.Mention;

export type Contact = Native.Contact;

export const CONTACT_CATEGORIES = ["home", "work", "government", "health", "money", "legal", "other"] as const;

export type ContactEdit = Native.ContactEditInput;

export type ContactFlag = "hidden" | "me";

export type AccessLevel = "off" | "facts" | "search";

export type AiApp = Native.AiApp;

export interface McpSetup {
  claudeDesktop: boolean;
  cursor: boolean;
  server: string | null;
  /** Why the library's socket is not serving ("MCP socket: …"), else null. */
  bridge: string | null;
}

export type McpClient = "claude-desktop" | "cursor";

export type CloudAccount = Native.CloudAccount;

export type PlanItem = Native.PlanItem;

export type SyncPlan = Native.SyncPlan;

export type CloudMark = Native.CloudMark;

export type ApplyOutcome =
  | { kind: "done" }
  | { kind: "reread"; id: string }
  | { kind: "import"; id: string; fileName: string }
  | { kind: "skipped"; reason: string };

export type WebConfig = Native.WebConfigInput;

export type ListenReply = Native.ListenReply;

/** [profile JSON text, built at] */
export type StoredProfile = [string, string];
/** [key, factId] */
export type ProfileChoice = [string, string];
