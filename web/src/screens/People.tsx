// People and planning: the contacts found in papers, the profile built from
// confirmed facts, opportunities, and saved chats.
import { useState } from "preact/hooks";
import { api } from "../api/commands";
import { CONTACT_CATEGORIES, type Contact, type ContactEdit, type ContactFlag, type Opportunity } from "../api/types";
import { AssistantHint } from "../assistant/ui/AssistantHint";
import { contactSuggestions, FIELD_NAMES } from "../assistant/passes/contactSuggestions";
import { Button, Confirm, Empty, ErrorLine, Field, FormActions, Loading, Modal, Tabs } from "../components/ui";
import { formatDateTime, shortened } from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { navigate } from "../shared/nav";
import { MESSAGE_SHOWN_AT_MOST, readBody } from "../assistant/chat";
import { cutToBound } from "../api/fit";
import { Answer } from "../assistant/ChatScreen";
import { buildProfile, chosenValue, parseProfile, type ProfileValue } from "../lib/profile";
import "./People.css";

type Tab = "contacts" | "profile" | "opportunities" | "chats";

export function PeopleScreen(props: { tab: Tab }) {
  const [tab, setTab] = useState<Tab>(props.tab);
  return (
    <section class="people-screen" aria-labelledby="people-title">
      <div class="screen-head">
        <div>
          <h1 id="people-title">People</h1>
          <p class="muted">
            The people and offices in your papers, what your papers say about you, and what you could act on.
          </p>
        </div>
      </div>
      <Tabs
        label="People"
        value={tab}
        onChange={(t) => {
          setTab(t);
          navigate({ screen: "people", tab: t }, { replace: true });
        }}
        options={[
          ["contacts", "Contacts"],
          ["profile", "Profile"],
          ["opportunities", "Opportunities"],
          ["chats", "Saved chats"],
        ]}
      />
      <div role="tabpanel">
        {tab === "contacts" ? (
          <Contacts />
        ) : tab === "profile" ? (
          <ProfileTab />
        ) : tab === "opportunities" ? (
          <Opportunities />
        ) : (
          <Chats />
        )}
      </div>
    </section>
  );
}

function Contacts() {
  const contacts = useLoad(() => api.listContacts(), []);
  const owner = useLoad(() => api.ownerNames(), []);
  const [editing, setEditing] = useState<Contact | null>(null);
  return (
    <div>
      <AssistantHint>The assistant would find the people and offices named in your filed papers.</AssistantHint>
      {owner.data && owner.data.length > 0 ? <p class="muted">You: {owner.data.join(", ")}</p> : null}
      <ErrorLine text={contacts.error} />
      {contacts.loading && !contacts.data ? <Loading /> : null}
      {contacts.data?.length === 0 ? (
        <Empty title="No contacts yet">
          People and offices named in your filed papers appear here once the papers have been read for contacts.
        </Empty>
      ) : null}
      <ul class="card-list">
        {contacts.data?.map((c) => (
          <ContactCard
            key={c.id}
            contact={c}
            onEdit={() => setEditing(c)}
            onChanged={() => (contacts.reload(), owner.reload())}
          />
        ))}
      </ul>
      {editing ? (
        <ContactEditor
          contact={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            contacts.reload();
          }}
        />
      ) : null}
    </div>
  );
}

function ContactCard(props: { contact: Contact; onEdit: () => void; onChanged: () => void }) {
  const c = props.contact;
  const action = useAction();
  // Neither mark can be taken back, so each is asked for first.
  const [flagging, setFlagging] = useState<ContactFlag | null>(null);
  const lines = [c.role, c.organisation, c.phone, c.email, c.address, c.idNumber ? `ID ${c.idNumber}` : null]
    .filter((line): line is string => Boolean(line))
    .map((line) => shortened(line));
  return (
    <li class="card-item contact" data-contact={c.id}>
      <div class="card-head">
        <strong>{c.name}</strong>
        <span class="kind-chip">{c.category}</span>
        {c.edited ? <span class="muted small">edited</span> : null}
      </div>
      {lines.length ? <p class="muted">{lines.join(" · ")}</p> : null}
      {c.mentions.length ? (
        <p class="small">
          In:{" "}
          {c.mentions.map((m, i) => (
            <span key={m.documentId}>
              {i ? ", " : ""}
              <button
                type="button"
                class="button link small in-text"
                onClick={() =>
                  navigate({ screen: "document", id: m.documentId, ...(m.pages[0] ? { page: m.pages[0] } : {}) })
                }
              >
                {m.title}
              </button>
            </span>
          ))}
        </p>
      ) : null}
      <ContactSuggestionList contact={c} onChanged={props.onChanged} />
      <div class="card-actions">
        <Button onClick={props.onEdit}>Edit…</Button>
        <Button tone="quiet" onClick={() => setFlagging("me")} title="Marks this contact as you">
          This is me…
        </Button>
        <Button tone="quiet" onClick={() => setFlagging("hidden")}>
          Hide…
        </Button>
      </div>
      <ErrorLine text={action.error} />
      {flagging ? (
        <Confirm
          title={flagging === "me" ? `Is ${c.name} you?` : `Hide ${c.name}?`}
          text={
            flagging === "me"
              ? "Your own name is then left out of your contacts, also when later papers name you. This cannot be undone."
              : "The contact leaves this list for good, also when later papers name it again. This cannot be undone."
          }
          confirm={flagging === "me" ? "This is me" : "Hide"}
          busy={action.busy}
          error={action.error}
          onCancel={() => setFlagging(null)}
          onConfirm={async () => {
            if (await action.run(() => api.flagContact(c.id, flagging))) {
              setFlagging(null);
              props.onChanged();
            }
          }}
        />
      ) : null}
    </li>
  );
}

/**
 * Details a paper gives for this contact that differ from those it holds:
 * the library keeps the contact's own, and the person decides. Shown as text,
 * never as a link: a paper may be written to send its reader somewhere.
 */
function ContactSuggestionList(props: { contact: Contact; onChanged: () => void }) {
  const c = props.contact;
  const action = useAction();
  const list = contactSuggestions.of(c);
  if (!list.length) return null;
  return (
    <ul class="contact-suggestions">
      {list.map((s) => (
        <li key={`${s.field}:${s.value}`} class="contact-suggestion" data-field={s.field}>
          <span class="small">
            <span class="muted">
              {s.documentTitle
                ? `“${shortened(s.documentTitle)}” gives the ${FIELD_NAMES[s.field]} `
                : `A paper gives the ${FIELD_NAMES[s.field]} `}
            </span>
            <span class="suggested-value">{shortened(s.value)}</span>
          </span>
          <span class="row-actions">
            <Button
              tone="link"
              class="small"
              busy={action.busy}
              data-action="accept"
              onClick={() =>
                void action.run(async () => {
                  await contactSuggestions.accept(c, s);
                  props.onChanged();
                })
              }
            >
              Use this
            </Button>
            <Button tone="link" class="small" data-action="dismiss" onClick={() => contactSuggestions.dismiss(s)}>
              Dismiss
            </Button>
          </span>
        </li>
      ))}
      <ErrorLine text={action.error} />
    </ul>
  );
}

function ContactEditor(props: { contact: Contact; onClose: () => void; onSaved: () => void }) {
  const c = props.contact;
  const [edit, setEdit] = useState<ContactEdit>({
    name: c.name,
    role: c.role,
    category: c.category,
    organisation: c.organisation,
    phone: c.phone,
    email: c.email,
    address: c.address,
    idNumber: c.idNumber,
  });
  const action = useAction();
  const text = (key: keyof ContactEdit, label: string) => (
    <Field label={label}>
      <input
        name={key}
        value={(edit[key] as string | null | undefined) ?? ""}
        onInput={(e) => setEdit({ ...edit, [key]: e.currentTarget.value })}
      />
    </Field>
  );
  return (
    <Modal title={`Edit ${c.name}`} onClose={props.onClose} wide>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void action.run(async () => {
            await api.editContact(c.id, edit);
            props.onSaved();
          });
        }}
      >
        <div class="field-row">
          {text("name", "Name")}
          <Field label="Category">
            <select value={edit.category} onChange={(e) => setEdit({ ...edit, category: e.currentTarget.value })}>
              {CONTACT_CATEGORIES.map((k) => (
                <option key={k} value={k}>
                  {k[0]!.toUpperCase() + k.slice(1)}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div class="field-row">
          {text("role", "Role")}
          {text("organisation", "Organisation")}
        </div>
        <div class="field-row">
          {text("phone", "Phone")}
          {text("email", "E-mail")}
        </div>
        <div class="field-row">
          {text("address", "Address")}
          {text("idNumber", "ID number")}
        </div>
        <p class="muted small">
          Your changes stay: papers read later add where the contact is named, never change what you wrote.
        </p>
        <FormActions error={action.error} busy={action.busy} onCancel={props.onClose}>
          Save
        </FormActions>
      </form>
    </Modal>
  );
}

function ProfileTab() {
  const stored = useLoad(() => api.getProfile(), []);
  const choices = useLoad(() => api.profileChoices(), []);
  const action = useAction();
  const profile = stored.data ? parseProfile(stored.data[0]) : null;
  const rebuild = () =>
    action.run(async () => {
      const facts = await api.listFacts("approved");
      await api.saveProfile(JSON.stringify(buildProfile(facts)));
      stored.reload();
    });
  return (
    <div>
      <div class="row-actions">
        <Button tone="primary" onClick={rebuild} busy={action.busy} id="build-profile">
          {profile ? "Update from confirmed facts" : "Build from confirmed facts"}
        </Button>
        {stored.data ? <span class="muted small">Built {formatDateTime(stored.data[1])}</span> : null}
      </div>
      <ErrorLine text={action.error ?? stored.error} />
      {stored.loading && !stored.data ? <Loading /> : null}
      {!stored.loading && stored.data && !profile ? (
        <Empty title="This profile cannot be shown">
          Your saved profile was made in a form this window does not read. Build it again from your confirmed facts.
        </Empty>
      ) : !stored.loading && !stored.error && (!profile || profile.items.length === 0) ? (
        <Empty title="No profile yet">
          Confirm facts from your papers (names, numbers, addresses, dates), then build your profile from them.
        </Empty>
      ) : null}
      {profile && profile.items.length > 0 ? (
        <dl class="profile">
          {profile.items.map((item) => {
            const chosen = chosenValue(item, choices.data ?? []);
            return (
              <div key={item.key} class="profile-item">
                <dt>{item.label}</dt>
                <dd>
                  {item.values.length > 1 ? (
                    <fieldset class="choices">
                      <legend class="muted small">Your papers disagree: which is right?</legend>
                      {item.values.map((v) => (
                        <label key={v.factId} class="choice">
                          <input
                            type="radio"
                            name={`choice-${item.key}`}
                            checked={chosen?.factId === v.factId}
                            onChange={() =>
                              void action.run(async () => {
                                await api.chooseProfileValue(item.key, v.factId);
                                choices.reload();
                              })
                            }
                          />
                          {v.value} <DocumentLink value={v} />
                        </label>
                      ))}
                    </fieldset>
                  ) : (
                    <>
                      {chosen?.value} {chosen ? <DocumentLink value={chosen} /> : null}
                    </>
                  )}
                </dd>
              </div>
            );
          })}
        </dl>
      ) : null}
    </div>
  );
}

function DocumentLink(props: { value: ProfileValue }) {
  const { documentId, documentTitle } = props.value;
  return (
    <button type="button" class="button link small" onClick={() => navigate({ screen: "document", id: documentId })}>
      {documentTitle}
    </button>
  );
}

const OPPORTUNITY_STATUSES: [string, string][] = [
  ["new", "New"],
  ["kept", "Keep in mind"],
  ["done", "Done"],
  ["dismissed", "Not for me"],
];

/** Done and dismissed opportunities are kept, out of the way. */
const SETTLED = new Set(["done", "dismissed"]);

function Opportunities() {
  const list = useLoad(() => api.listOpportunities(), []);
  const [showSettled, setShowSettled] = useState(false);
  const all = list.data ?? [];
  const settled = all.filter((o) => SETTLED.has(o.status)).length;
  const shown = showSettled ? all : all.filter((o) => !SETTLED.has(o.status));
  return (
    <div>
      <AssistantHint>
        The assistant would find refunds, benefits and renewals worth acting on in your papers.
      </AssistantHint>
      <ErrorLine text={list.error} />
      {list.loading && !list.data ? <Loading /> : null}
      {list.data?.length === 0 ? (
        <Empty title="No opportunities yet">
          Opportunities (reliefs, benefits, renewals) are found by your assistant from your confirmed facts.
        </Empty>
      ) : null}
      {settled > 0 ? (
        <label class="switch small">
          <input type="checkbox" checked={showSettled} onChange={(e) => setShowSettled(e.currentTarget.checked)} />
          <span>Show done and dismissed ({settled})</span>
        </label>
      ) : null}
      {list.data && all.length > 0 && shown.length === 0 ? (
        <p class="muted">Everything here is done or dismissed.</p>
      ) : null}
      <ul class="card-list">
        {shown.map((o) => (
          <OpportunityCard key={o.key} opportunity={o} onChanged={list.reload} />
        ))}
      </ul>
    </div>
  );
}

/** A source that is one of the library's documents: "document:" and its id. */
export function sourceDocument(url: string): string | null {
  const m = /^document:(.+)$/.exec(url.trim());
  return m ? m[1]! : null;
}

function OpportunityCard(props: { opportunity: Opportunity; onChanged: () => void }) {
  const o = props.opportunity;
  const action = useAction();
  return (
    <li class={`card-item opportunity status-${o.status}`}>
      <div class="card-head">
        <strong>{o.title}</strong>
        <span class="kind-chip">{o.area}</span>
        {o.fit === "yes" ? <span class="kind-chip good">Good fit</span> : null}
      </div>
      <p>{shortened(o.why)}</p>
      <p class="muted small">
        {[o.value ? `Worth: ${o.value}` : null, `Effort: ${o.effort}`, o.deadline ? `When: ${o.deadline}` : null]
          .filter((part): part is string => Boolean(part))
          .map((part) => shortened(part))
          .join(" · ")}
      </p>
      <p class="small">Next step: {shortened(o.nextStep)}</p>
      {o.sources.length ? (
        <p class="small sources">
          <span class="muted">Sources:</span>
          {o.sources.map((s, i) => {
            const documentId = sourceDocument(s.url);
            // An address that is not one of the library's papers was written
            // by a model or a paper: it is shown, never followed from here.
            return documentId ? (
              <button
                key={`${i}:${s.url}`}
                type="button"
                class="button link small"
                onClick={() => navigate({ screen: "document", id: documentId })}
              >
                {s.title || "The paper"}
              </button>
            ) : (
              <span key={`${i}:${s.url}`} class="source-text small">
                {s.title && s.title !== s.url ? `${s.title}: ${s.url}` : s.url}
              </span>
            );
          })}
        </p>
      ) : null}
      <label class="inline">
        <span class="muted small">Status</span>
        <select
          value={o.status}
          onChange={(e) => {
            const status = e.currentTarget.value;
            void action.run(async () => {
              await api.setOpportunityStatus(o.key, status);
              props.onChanged();
            });
          }}
        >
          {OPPORTUNITY_STATUSES.map(([v, t]) => (
            <option key={v} value={v}>
              {t}
            </option>
          ))}
        </select>
      </label>
      <ErrorLine text={action.error} />
    </li>
  );
}

interface ChatMessage {
  role: string;
  content: string;
}

/** A saved chat's body: a list of messages when it is one, else plain text. */
export function chatMessages(body: string): ChatMessage[] | null {
  try {
    const value = JSON.parse(body) as unknown;
    const list = Array.isArray(value)
      ? value
      : value && typeof value === "object" && Array.isArray((value as { messages?: unknown }).messages)
        ? (value as { messages: unknown[] }).messages
        : null;
    if (!list) return null;
    return list
      .filter((m): m is { role?: unknown; content?: unknown } => Boolean(m) && typeof m === "object")
      .map((m) => ({
        role: String(m.role ?? ""),
        content: cutToBound(
          typeof m.content === "string" ? m.content : JSON.stringify(m.content ?? ""),
          MESSAGE_SHOWN_AT_MOST,
        ),
      }));
  } catch {
    return null;
  }
}

function Chats() {
  const list = useLoad(() => api.listChats(), []);
  const [open, setOpen] = useState<string | null>(null);
  const body = useLoad(() => (open ? api.getChat(open) : Promise.resolve(null)), [open]);
  const [deleting, setDeleting] = useState(false);
  const action = useAction();
  const messages = body.data ? chatMessages(body.data) : null;
  const sources = (body.data && readBody(body.data)?.sources) || {};
  return (
    <div class="chats">
      <ErrorLine text={list.error} />
      {list.data?.length === 0 ? (
        <Empty title="No saved chats">
          Conversations with your assistant that you keep are listed here, to read again at any time.
        </Empty>
      ) : null}
      <div class="chat-layout">
        <ul class="chat-list">
          {list.data?.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                class={open === c.id ? "chat-item current" : "chat-item"}
                onClick={() => setOpen(c.id)}
              >
                <span>{c.title}</span>
                <span class="muted small">{formatDateTime(c.updatedAt)}</span>
              </button>
            </li>
          ))}
        </ul>
        {open ? (
          <div class="chat-body">
            {body.loading ? <Loading /> : null}
            {body.data === null && !body.loading ? <p class="muted">This chat is no longer saved.</p> : null}
            {messages ? (
              messages.map((m, i) => (
                <div key={i} class={`message role-${m.role}`}>
                  <span class="message-role">
                    {m.role === "user" ? "You" : m.role === "assistant" ? "Assistant" : m.role}
                  </span>
                  {m.role === "assistant" ? <Answer text={m.content} sources={sources} /> : <p>{m.content}</p>}
                </div>
              ))
            ) : body.data ? (
              <pre class="page-body">{cutToBound(body.data, MESSAGE_SHOWN_AT_MOST)}</pre>
            ) : null}
            <div class="row-actions">
              {messages ? (
                <Button onClick={() => navigate({ screen: "chat", id: open })}>Continue in chat</Button>
              ) : null}
              <Button tone="danger" onClick={() => setDeleting(true)}>
                Delete chat…
              </Button>
            </div>
          </div>
        ) : null}
      </div>
      {deleting && open ? (
        <Confirm
          title="Delete this chat?"
          text="The saved conversation is deleted from your library."
          confirm="Delete"
          busy={action.busy}
          error={action.error}
          onCancel={() => setDeleting(false)}
          onConfirm={async () => {
            if (await action.run(() => api.deleteChat(open))) {
              setDeleting(false);
              setOpen(null);
              list.reload();
            }
          }}
        />
      ) : null}
    </div>
  );
}
