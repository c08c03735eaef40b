// Line icons of the sidebar, drawn in the text colour.
const PATHS: Record<string, string> = {
  documents: "M6 2.5h6.5L17 7v12.5H6z M12.5 2.5V7H17 M9 11h5 M9 14.5h5",
  facts: "M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z M8.5 12.2l2.4 2.4 4.8-5",
  calendar: "M4.5 6h15v13.5h-15z M4.5 10h15 M8.5 3.5v4 M15.5 3.5v4",
  people:
    "M9 11a3.2 3.2 0 1 0 0-6.4A3.2 3.2 0 0 0 9 11z M3.5 19c.6-3.2 2.8-5 5.5-5s4.9 1.8 5.5 5 M15.5 10.6a2.7 2.7 0 1 0 0-5.4 M17 14.2c1.9.5 3.1 2 3.5 4.3",
  chat: "M4.5 5.5h15v10h-8l-4 3.5v-3.5h-3z M8 9.5h8 M8 12.5h5",
  settings: "M4 7h9 M17 7h3 M4 17h3 M11 17h9 M15 4.8v4.4 M9 14.8v4.4",
};

export function Icon(props: { name: string }) {
  return (
    <svg
      class="icon"
      viewBox="0 0 24 24"
      width="18"
      height="18"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      stroke-width="1.6"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d={PATHS[props.name] ?? ""} />
    </svg>
  );
}
