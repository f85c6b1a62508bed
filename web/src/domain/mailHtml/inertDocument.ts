// Mail HTML is rewritten in a document that is never shown, so nothing in it loads or runs meanwhile.

export function parseInert(html: string): Document {
  return new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
}

export function serializeBody(doc: Document): string {
  return doc.body.innerHTML;
}
