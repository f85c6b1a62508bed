// Which clicks in a mail open something outside, and what.

/** The href of the nearest link around the node, or null (no link, or an empty href). */
export function mailLinkHref(node: Node | null): string | null {
  let el: Element | null = node && node.nodeType === 1 ? (node as Element) : (node?.parentElement ?? null);
  while (el && el.tagName.toUpperCase() !== 'A') el = el.parentElement;
  const href = el?.getAttribute('href');
  return href ? href : null;
}

export function isOpenableHref(href: string): boolean {
  const lower = href.toLowerCase();
  return ['http://', 'https://', 'mailto:', 'tel:'].some((p) => lower.startsWith(p));
}
