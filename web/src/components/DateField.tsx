// A date field that takes what a person types (day, month, year, in digits
// or with the month's name) and a month to pick a day from beside it. What
// it holds is shown back as "14 Dec 2026", as dates read everywhere else.
import { useEffect, useRef, useState } from "preact/hooks";
import { formatDay, monthGrid, parseDay } from "../lib/dates";
import { today } from "../lib/format";
import "./DateField.css";

const monthTitle = new Intl.DateTimeFormat("en-GB", { month: "long", year: "numeric" });
const WEEKDAYS = ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"];

export function DateField(props: {
  id?: string;
  label: string;
  text: string;
  onText: (text: string) => void;
  required?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const chosen = parseDay(props.text);
  const invalid = props.text.trim() !== "" && !chosen;
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);
  return (
    <div
      class="date-field"
      ref={box}
      onKeyDown={(e) => {
        if (e.key === "Escape" && open) {
          // The picker closes, not the form around it.
          e.stopPropagation();
          setOpen(false);
          box.current?.querySelector<HTMLElement>(".date-pick")?.focus();
        }
      }}
    >
      <div class="date-input">
        <input
          id={props.id}
          value={props.text}
          placeholder="14/12/2026"
          aria-label={props.label}
          aria-invalid={invalid ? "true" : undefined}
          autoComplete="off"
          required={props.required}
          onInput={(e) => props.onText(e.currentTarget.value)}
          // What was typed is shown back as the date it was taken for.
          onBlur={() => chosen && props.onText(formatDay(chosen))}
        />
        <button
          type="button"
          class="button quiet date-pick"
          aria-label="Pick the date from a calendar"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <CalendarIcon />
        </button>
      </div>
      {open ? (
        <MonthPicker
          chosen={chosen}
          onPick={(date) => {
            props.onText(formatDay(date));
            setOpen(false);
            box.current?.querySelector("input")?.focus();
          }}
        />
      ) : null}
    </div>
  );
}

function CalendarIcon() {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 16 16"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      stroke-width="1.4"
    >
      <rect x="2" y="3" width="12" height="11" rx="1.5" />
      <path d="M2 6.5h12M5 1.5v3M11 1.5v3" />
    </svg>
  );
}

function MonthPicker(props: { chosen: string | null; onPick: (date: string) => void }) {
  const start = props.chosen ?? today();
  const [year, setYear] = useState(Number(start.slice(0, 4)));
  const [month, setMonth] = useState(Number(start.slice(5, 7)));
  const now = today();
  const step = (by: number) => {
    const next = new Date(year, month - 1 + by, 1);
    setYear(next.getFullYear());
    setMonth(next.getMonth() + 1);
  };
  const iso = (day: number) => `${year}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
  return (
    <div class="month-picker" role="dialog" aria-label="Pick a date">
      <div class="month-head">
        <button type="button" class="button quiet" aria-label="Month before" onClick={() => step(-1)}>
          ‹
        </button>
        <span class="month-title">{monthTitle.format(new Date(year, month - 1, 1))}</span>
        <button type="button" class="button quiet" aria-label="Month after" onClick={() => step(1)}>
          ›
        </button>
      </div>
      <table class="month-grid">
        <thead>
          <tr>
            {WEEKDAYS.map((d) => (
              <th key={d} scope="col">
                {d}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {monthGrid(year, month).map((week, w) => (
            <tr key={w}>
              {week.map((day, d) => (
                <td key={d}>
                  {day ? (
                    <button
                      type="button"
                      class={["day", iso(day) === props.chosen ? "chosen" : "", iso(day) === now ? "today" : ""]
                        .filter(Boolean)
                        .join(" ")}
                      aria-label={formatDay(iso(day))}
                      aria-pressed={iso(day) === props.chosen}
                      onClick={() => props.onPick(iso(day))}
                    >
                      {day}
                    </button>
                  ) : null}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
