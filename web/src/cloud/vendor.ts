// The cloud through the vendor's web SDK: sign-in with the token or link
// the sign-in page hands back, sealed blobs in the document database (one
// document per record, edit and check, the bytes in its "sealed" field) and
// sealed files in object storage, all under users/{uid}/. This module is
// loaded only once a project is set, so the SDK stays out of the window's
// start-up.
import { signal } from "@preact/signals";
import { deleteApp, initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  GoogleAuthProvider,
  inMemoryPersistence,
  indexedDBLocalPersistence,
  initializeAuth,
  isSignInWithEmailLink,
  onAuthStateChanged,
  sendSignInLinkToEmail,
  signInWithCredential,
  signInWithEmailLink,
  signOut,
  type Auth,
  type User,
} from "firebase/auth";
import {
  Bytes,
  collection,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  getFirestore,
  limit,
  query,
  setDoc,
  type Firestore,
} from "firebase/firestore/lite";
import {
  deleteObject,
  getBytes,
  getMetadata,
  getStorage,
  list as listSome,
  listAll,
  ref,
  uploadBytes,
  type FirebaseStorage,
} from "firebase/storage";
import type { WebConfig } from "../api/types";
import { RemoteError, SIGNED_OUT, stampOf, type CloudUser, type Remote, type Shelf, type SignInEvent } from "./remote";

export interface VendorOptions {
  /** Keep the sign-in across restarts (the window); tests keep it in memory. */
  persist?: boolean;
  /** The Auth emulator's address, for tests only. */
  authEmulator?: string;
}

/** Failures that say the service can't be reached now, not that the item is at fault. */
const OFFLINE_CODES = new Set([
  "unavailable",
  "deadline-exceeded",
  "auth/network-request-failed",
  "auth/too-many-requests",
  "storage/retry-limit-exceeded",
]);

const MISSING_CODES = new Set(["not-found", "storage/object-not-found"]);

const TEXTS: Record<string, string> = {
  "permission-denied": "The cloud project refused this; check that its security rules are deployed.",
  "storage/unauthorized": "The cloud storage refused this; check that its security rules are deployed.",
  "storage/unauthenticated": SIGNED_OUT,
  unauthenticated: SIGNED_OUT,
  "resource-exhausted": "The cloud project is over its quota.",
  "storage/quota-exceeded": "The cloud storage is over its quota.",
  "auth/invalid-credential": "The sign-in was refused. Try signing in again.",
  "auth/invalid-action-code": "That sign-in link was used or has expired. Ask for a new one.",
  "auth/expired-action-code": "That sign-in link has expired. Ask for a new one.",
  "auth/invalid-email": "That e-mail address isn't valid.",
  "auth/invalid-api-key": "The project's API key isn't valid. Check the cloud settings.",
  "auth/api-key-not-valid.-please-pass-a-valid-api-key.":
    "The project's API key isn't valid. Check the cloud settings.",
  "auth/operation-not-allowed": "This way of signing in isn't turned on in the cloud project.",
};

function codeOf(error: unknown): string {
  return error && typeof error === "object" && "code" in error ? String((error as { code: unknown }).code) : "";
}

/** Any SDK failure as a RemoteError with a sentence for the person. */
export function remoteError(error: unknown): RemoteError {
  if (error instanceof RemoteError) return error;
  const code = codeOf(error);
  // A fetch that never reached a server is a TypeError in every browser.
  const offline = OFFLINE_CODES.has(code) || error instanceof TypeError;
  const text =
    TEXTS[code] ??
    (offline
      ? "The cloud can't be reached."
      : error instanceof Error
        ? error.message.replace(/^Firebase(?:Error)?:\s*/, "")
        : String(error));
  return new RemoteError(text, offline);
}

async function guarded<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    throw remoteError(error);
  }
}

/** Clients made that keep no sign-in, each its own app. */
let unkept = 0;

const asUser = (user: User): CloudUser => ({ uid: user.uid, email: user.email });

export class VendorRemote implements Remote {
  readonly user = signal<CloudUser | null>(null);
  private readonly app: FirebaseApp;
  private readonly auth: Auth;
  private db: Firestore | null = null;
  private storage: FirebaseStorage | null = null;
  private readonly stopWatching: () => void;

  constructor(config: WebConfig, options: VendorOptions = {}) {
    // The SDK keeps a sign-in under the app's name, so a client that keeps
    // it is named after its project alone and finds it again at the next
    // start (the one before it is closed first); a client that keeps nothing
    // gets a name of its own. The four settings name no storage bucket; a
    // project's default bucket is named after the project.
    const bucket = `${config.projectId}.firebasestorage.app`;
    const name = options.persist ? `tessaly-${config.projectId}` : `tessaly-${config.projectId}-${++unkept}`;
    this.app = initializeApp({ ...config, storageBucket: bucket }, name);
    this.auth = initializeAuth(this.app, {
      persistence: options.persist ? [indexedDBLocalPersistence, browserLocalPersistence] : inMemoryPersistence,
    });
    if (options.authEmulator) connectAuthEmulator(this.auth, options.authEmulator, { disableWarnings: true });
    this.stopWatching = onAuthStateChanged(this.auth, (user) => (this.user.value = user ? asUser(user) : null));
  }

  ready(): Promise<void> {
    return guarded(() => this.auth.authStateReady());
  }

  signIn(event: SignInEvent, email?: string): Promise<CloudUser> {
    return guarded(async () => {
      if (event.kind === "google") {
        const found = await signInWithCredential(this.auth, GoogleAuthProvider.credential(event.idToken));
        return asUser(found.user);
      }
      if (!isSignInWithEmailLink(this.auth, event.url)) throw new RemoteError("That isn't a sign-in link.");
      if (!email) throw new RemoteError("Give the e-mail address the link was sent to.");
      return asUser((await signInWithEmailLink(this.auth, email, event.url)).user);
    });
  }

  sendLink(email: string, returnUrl: string): Promise<void> {
    return guarded(() => sendSignInLinkToEmail(this.auth, email, { url: returnUrl, handleCodeInApp: true }));
  }

  signOut(): Promise<void> {
    return guarded(() => signOut(this.auth));
  }

  /** Ends this client; a new configuration makes a new one. */
  async close(): Promise<void> {
    this.stopWatching();
    await deleteApp(this.app).catch(() => {});
  }

  put(shelf: Shelf, id: string, bytes: Uint8Array): Promise<void> {
    return guarded(async () => {
      if (shelf === "files") await uploadBytes(this.fileRef(id), bytes, { contentType: "application/octet-stream" });
      else await setDoc(doc(this.firestore(), this.path(shelf), id), { sealed: Bytes.fromUint8Array(bytes) });
    });
  }

  get(shelf: Shelf, id: string): Promise<Uint8Array | null> {
    return guarded(async () => {
      try {
        if (shelf === "files") return new Uint8Array(await getBytes(this.fileRef(id)));
        const found = await getDoc(doc(this.firestore(), this.path(shelf), id));
        const sealed: unknown = found.exists() ? found.get("sealed") : null;
        return sealed instanceof Bytes ? sealed.toUint8Array() : null;
      } catch (error) {
        if (MISSING_CODES.has(codeOf(error))) return null;
        throw error;
      }
    });
  }

  remove(shelf: Shelf, id: string): Promise<void> {
    return guarded(async () => {
      try {
        if (shelf === "files") await deleteObject(this.fileRef(id));
        else await deleteDoc(doc(this.firestore(), this.path(shelf), id));
      } catch (error) {
        if (!MISSING_CODES.has(codeOf(error))) throw error;
      }
    });
  }

  list(shelf: Shelf): Promise<string[]> {
    return guarded(async () => {
      if (shelf === "files")
        return (await listAll(ref(this.files(), this.path("files")))).items.map((item) => item.name);
      return (await getDocs(collection(this.firestore(), this.path(shelf)))).docs.map((found) => found.id);
    });
  }

  holdsAny(shelf: Shelf): Promise<boolean> {
    return guarded(async () => {
      if (shelf === "files")
        return (await listSome(ref(this.files(), this.path("files")), { maxResults: 1 })).items.length > 0;
      return !(await getDocs(query(collection(this.firestore(), this.path(shelf)), limit(1)))).empty;
    });
  }

  stamp(shelf: Shelf, id: string): Promise<string | null> {
    return guarded(async () => {
      if (shelf !== "files") {
        const found = await this.get(shelf, id);
        return found ? stampOf(found) : null;
      }
      try {
        // Storage keeps each object's size and hash: nothing is downloaded.
        const meta = await getMetadata(this.fileRef(id));
        return `${meta.size}:${meta.md5Hash ?? meta.generation}`;
      } catch (error) {
        if (MISSING_CODES.has(codeOf(error))) return null;
        throw error;
      }
    });
  }

  private uid(): string {
    const uid = this.auth.currentUser?.uid;
    if (!uid) throw new RemoteError(SIGNED_OUT);
    return uid;
  }

  private path(shelf: Shelf): string {
    return `users/${this.uid()}/${shelf}`;
  }

  private fileRef(id: string) {
    return ref(this.files(), `${this.path("files")}/${id}`);
  }

  private firestore(): Firestore {
    return (this.db ??= getFirestore(this.app));
  }

  private files(): FirebaseStorage {
    return (this.storage ??= getStorage(this.app));
  }
}
