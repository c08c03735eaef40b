import { beforeEach, describe, expect, it } from "vitest";
import { assistantChoice, assistantModel, CHOICE_KEY, currentModel, parseChoice } from "./settings";
import { OllamaModel } from "./providers/ollama";
import { OpenRouterModel } from "./providers/openrouter";

describe("the assistant's choice of model", () => {
  beforeEach(() => {
    assistantChoice.value = null;
  });

  it("is off until a provider is picked, and kept across restarts once it is", () => {
    expect(currentModel()).toBeNull();
    expect(localStorage.getItem(CHOICE_KEY)).toBeNull();

    assistantChoice.value = { provider: "ollama", model: "qwen2.5:7b" };
    expect(parseChoice(localStorage.getItem(CHOICE_KEY))).toEqual({ provider: "ollama", model: "qwen2.5:7b" });
    expect(currentModel()).toBeInstanceOf(OllamaModel);

    assistantChoice.value = { provider: "openrouter", model: "vendor/model-1" };
    const model = currentModel();
    expect(model).toBeInstanceOf(OpenRouterModel);
    expect(model?.choice).toEqual({ provider: "openrouter", model: "vendor/model-1" });

    expect(assistantModel.value).toBe(model);

    assistantChoice.value = null;
    expect(localStorage.getItem(CHOICE_KEY)).toBeNull();
    expect(assistantModel.value).toBeNull();
  });

  it("has no model to call while no model is picked", () => {
    assistantChoice.value = { provider: "openrouter", model: " " };
    expect(currentModel()).toBeNull();
  });

  it.each([null, "", "{", "null", '{"provider":"other","model":"m"}', '{"provider":"ollama"}'])(
    "reads %j from storage as no choice",
    (text) => {
      expect(parseChoice(text)).toBeNull();
    },
  );
});
