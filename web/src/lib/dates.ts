// Dates as a person types and reads them in this window: day, month, year,
// in digits or with the month's name, and shown back as "14 Dec 2026", the
// way the window writes dates everywhere else.

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

const dayFormat = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });

/** The calendar date of a day, month and year, or null when there is no such day. */
export function isoDay(year: number, month: number, day: number): string | null {
  if (year < 1000 || year > 9999) return null;
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return `${year}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}

/** A year written with two digits is in this century. */
function fullYear(text: string): number {
  const year = Number(text);
  return text.length === 2 ? 2000 + year : year;
}

function monthNumber(name: string): number {
  return MONTHS.indexOf(name.slice(0, 3)) + 1;
}

/**
 * A date as typed: day, month and year in that order, in digits
 * (14/12/2026, 14.12.26, 14-12-2026, 14 12 2026, 14122026) or with the
 * month's name (14 Dec 2026, 14 December 2026); also the calendar form
 * 2026-12-14 and the month named first (Dec 14, 2026). The calendar date
 * ("2026-12-14"), or null when it is no date.
 */
export function parseDay(value: string): string | null {
  const text = value.trim().toLowerCase().replace(/\s+/g, " ");
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text);
  if (m) return isoDay(Number(m[1]), Number(m[2]), Number(m[3]));
  m = /^(\d{1,2})\s?[/.\- ]\s?(\d{1,2})\s?[/.\- ]\s?(\d{4}|\d{2})$/.exec(text);
  if (m) return isoDay(fullYear(m[3]!), Number(m[2]), Number(m[1]));
  m = /^(\d{2})(\d{2})(\d{4})$/.exec(text);
  if (m) return isoDay(Number(m[3]), Number(m[2]), Number(m[1]));
  m = /^(\d{1,2})(?:st|nd|rd|th)?[ \-/.]?([a-z]{3,})\.?,?[ \-/.]?(\d{4})$/.exec(text);
  if (m) {
    const month = monthNumber(m[2]!);
    return month > 0 ? isoDay(Number(m[3]), month, Number(m[1])) : null;
  }
  m = /^([a-z]{3,})\.? (\d{1,2})(?:st|nd|rd|th)?,? (\d{4})$/.exec(text);
  if (m) {
    const month = monthNumber(m[1]!);
    return month > 0 ? isoDay(Number(m[3]), month, Number(m[2])) : null;
  }
  return null;
}

/** A calendar date ("2026-12-14") as the window writes it ("14 Dec 2026"); other text unchanged. */
export function formatDay(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return date;
  const value = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(value.getTime()) ? date : dayFormat.format(value);
}

/** The days of a month as a calendar shows them: weeks from Monday, null before the first and after the last. */
export function monthGrid(year: number, month: number): (number | null)[][] {
  const first = new Date(year, month - 1, 1);
  const days = new Date(year, month, 0).getDate();
  const lead = (first.getDay() + 6) % 7;
  const cells: (number | null)[] = [
    ...Array.from({ length: lead }, () => null),
    ...Array.from({ length: days }, (_, i) => i + 1),
  ];
  while (cells.length % 7) cells.push(null);
  const weeks: (number | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}
