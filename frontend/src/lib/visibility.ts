// Pauses the page's animations while nobody can see it. The engine reports the page hidden when
// the window is hidden or minimised; the class on the root element stops every animation then, so
// an unseen page schedules no frames.
export const UNSEEN_CLASS = 'vyr-unseen';

export function followVisibility(doc: Document): () => void {
  const apply = () => doc.documentElement.classList.toggle(UNSEEN_CLASS, doc.visibilityState === 'hidden');
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => doc.removeEventListener('visibilitychange', apply);
}
