/** Stands in for a test, so that the studio's clean-ups run when a bench ends. */
export class Run {
  #steps = [];
  after(step) {
    this.#steps.push(step);
  }
  async end() {
    for (const step of this.#steps.reverse()) await step();
  }
}
